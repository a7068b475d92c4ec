// Arguments are taken by name and checked before any body runs.
#include "main/wiring/rig_commands.hpp"

#include "common/try.hpp"
#include "hamlib/rig_commands.hpp"
#include "hamlib/rig_state.hpp"
#include "main/args.hpp"
#include "main/dispatcher.hpp"

namespace varlune {

// Each lambda holds `rig` by reference, so the RigState must outlive every call to these commands;
// `resource_dir` is copied into the lambdas that use it.
void register_rig_commands(Dispatcher& dispatcher, hamlib::RigState& rig, std::filesystem::path resource_dir) {
    dispatcher.add_command("connect", [&rig, resource_dir](const Json& a) -> CallResult {
        // Each required string is checked in turn, so a missing comPort ends the call before
        // rigModel and baud are read and before connect runs; baud stays a string as the page sent
        // it.
        const auto port = TRY(args::required_string(a, "connect", "comPort"));
        const auto model = TRY(args::required_string(a, "connect", "rigModel"));
        const auto baud = TRY(args::required_string(a, "connect", "baud"));
        return to_call_result(hamlib::connect(rig, resource_dir, port, model, baud));
    });
    dispatcher.add_command("disconnect", [&rig](const Json& a) -> CallResult {
        // Without a "motivo" string the call fails and hamlib::disconnect is never reached.
        const auto motivo = TRY(args::required_string(a, "disconnect", "motivo"));
        hamlib::disconnect(rig, motivo);
        // Disconnecting has no result, so the page receives JSON null.
        return Json(nullptr);
    });
    dispatcher.add_command("get_cat_data", [&rig](const Json&) -> CallResult {
        // A failed reading is returned as the command's error; only a successful reading is
        // converted to JSON.
        return hamlib::cat_data_to_json(TRY(hamlib::get_cat_data(rig)));
    });
    // Takes no arguments; any sent are ignored.
    dispatcher.add_command("list_ports",
                           [](const Json&) -> CallResult { return to_call_result(hamlib::list_ports()); });
    dispatcher.add_command("list_rig_models", [resource_dir](const Json&) -> CallResult {
        return to_call_result(hamlib::list_rig_models(resource_dir));
    });
    dispatcher.add_command("get_rig_caps", [resource_dir](const Json& a) -> CallResult {
        // Only rigModel is needed; capabilities are looked up under the same resource_dir that
        // connect uses.
        const auto model = TRY(args::required_string(a, "get_rig_caps", "rigModel"));
        return to_call_result(hamlib::get_rig_caps(resource_dir, model));
    });
}

}  // namespace varlune
