// The own command table: rig control's commands (rig_commands.cpp) and the
// sign-in bridge's.
#include "main/wiring/own_commands.hpp"

#include "google_auth/google_login.hpp"
#include "main/dispatcher.hpp"
#include "main/wiring/rig_commands.hpp"

namespace varlune {
void register_own_commands(Dispatcher& dispatcher, hamlib::RigState& rig, google_auth::GoogleLogin& google_login,
                           std::filesystem::path resource_dir) {
    register_rig_commands(dispatcher, rig, std::move(resource_dir));
    dispatcher.add_command("iniciar_login_google",
                           [&google_login](const Json&) -> CallResult { return to_call_result(google_login.start()); });
}

}  // namespace varlune
