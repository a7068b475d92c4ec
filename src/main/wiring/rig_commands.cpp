// Arguments are taken by name and checked before any body runs.
#include "main/wiring/rig_commands.hpp"

#include "hamlib/rig_commands.hpp"
#include "hamlib/rig_state.hpp"
#include "main/args.hpp"
#include "main/dispatcher.hpp"

namespace varlune {

void register_rig_commands(Dispatcher& dispatcher, hamlib::RigState& rig, std::filesystem::path resource_dir) {
    dispatcher.add_command("connect", [&rig, resource_dir](const Json& a) -> CallResult {
        auto port = args::required_string(a, "connect", "comPort");
        if (!port)
            return std::unexpected(port.error());
        auto model = args::required_string(a, "connect", "rigModel");
        if (!model)
            return std::unexpected(model.error());
        auto baud = args::required_string(a, "connect", "baud");
        if (!baud)
            return std::unexpected(baud.error());
        return to_call_result(hamlib::connect(rig, resource_dir, *port, *model, *baud));
    });
    dispatcher.add_command("disconnect", [&rig](const Json& a) -> CallResult {
        auto motivo = args::required_string(a, "disconnect", "motivo");
        if (!motivo)
            return std::unexpected(motivo.error());
        hamlib::disconnect(rig, *motivo);
        return Json(nullptr);
    });
    dispatcher.add_command("get_cat_data", [&rig](const Json&) -> CallResult {
        auto data = hamlib::get_cat_data(rig);
        if (!data)
            return std::unexpected(data.error());
        return hamlib::cat_data_to_json(*data);
    });
    dispatcher.add_command("list_ports",
                           [](const Json&) -> CallResult { return to_call_result(hamlib::list_ports()); });
    dispatcher.add_command("list_rig_models", [resource_dir](const Json&) -> CallResult {
        return to_call_result(hamlib::list_rig_models(resource_dir));
    });
    dispatcher.add_command("get_rig_caps", [resource_dir](const Json& a) -> CallResult {
        auto model = args::required_string(a, "get_rig_caps", "rigModel");
        if (!model)
            return std::unexpected(model.error());
        return to_call_result(hamlib::get_rig_caps(resource_dir, *model));
    });
}

}  // namespace varlune
