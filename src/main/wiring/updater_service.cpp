// The updater's bridge operations.
#include "main/dispatcher.hpp"
#include "main/services/services.hpp"
#include "updater/updater.hpp"

#include <memory>

namespace varlune {

void register_updater_service(Dispatcher& dispatcher, AppHandle&) {
    // One updater for the run, shared by the handlers. The installer restarts
    // the program without arguments until main passes its own here.
    auto updater = std::make_shared<updater::Updater>(updater::default_config({}));
    dispatcher.add_service("updater.check", [updater](const Json&) -> CallResult { return updater->check(); });
}

}  // namespace varlune
