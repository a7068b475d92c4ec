// The seven own commands: names, argument checks and bodies.
#pragma once

#include <filesystem>

namespace varlune {

class Dispatcher;
namespace hamlib {
class RigState;
}
namespace google_auth {
class GoogleLogin;
}

void register_own_commands(Dispatcher& dispatcher, hamlib::RigState& rig, google_auth::GoogleLogin& google_login,
                           std::filesystem::path resource_dir);

}  // namespace varlune
