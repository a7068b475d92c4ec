// The updater's bridge operations. Each runs on the worker pool; progress
// events go to the page as host events on the channel name the page passes.
#include "common/try.hpp"
#include "main/args.hpp"
#include "main/dispatcher.hpp"
#include "main/services/services.hpp"
#include "updater/updater.hpp"

namespace varlune {

void register_updater_service(Dispatcher& dispatcher, EventSink& events, updater::Updater& up) {
    dispatcher.add_service("updater.check", [&up](const Json&) -> CallResult { return up.check(); });

    // A progress callback that forwards each event to the page's channel
    // (no channel: progress is not reported).
    auto progress_to = [&events](std::optional<std::string> channel) {
        return [&events, channel](const Json& event) {
            if (channel) {
                events.emit(*channel, event);
            }
        };
    };
    dispatcher.add_service("updater.download", [&up, progress_to](const Json& a) -> CallResult {
        const auto rid = TRY(args::required_integer(a, "updater.download", "rid"));
        const auto channel = TRY(args::optional_string(a, "updater.download", "channel"));
        return to_call_result(up.download(rid, progress_to(channel)));
    });
    dispatcher.add_service("updater.install", [&up](const Json& a) -> CallResult {
        const auto rid = TRY(args::required_integer(a, "updater.install", "rid"));
        return to_call_result(up.install(rid));
    });
    dispatcher.add_service("updater.download_and_install", [&up, progress_to](const Json& a) -> CallResult {
        const auto rid = TRY(args::required_integer(a, "updater.download_and_install", "rid"));
        const auto channel = TRY(args::optional_string(a, "updater.download_and_install", "channel"));
        return to_call_result(up.download_and_install(rid, progress_to(channel)));
    });
    dispatcher.add_service("updater.close", [&up](const Json& a) -> CallResult {
        const auto rid = TRY(args::required_integer(a, "updater.close", "rid"));
        up.close(rid);
        return Json(nullptr);
    });
}

}  // namespace varlune
