// The updater's bridge operations.
#include "main/dispatcher.hpp"
#include "main/services/services.hpp"
#include "updater/updater.hpp"

namespace varlune {

void register_updater_service(Dispatcher& dispatcher, AppHandle&) {
    dispatcher.add_service("updater.check", [](const Json&) -> CallResult { return updater::check(); });
}

}  // namespace varlune
