// Rig control's own commands (connect, disconnect, get_cat_data, list_ports,
// list_rig_models, get_rig_caps): names and argument checks; the bodies live
// in src/hamlib. Shared by the windowed host and the host core.
#pragma once

#include <filesystem>

namespace varlune {

class Dispatcher;
namespace hamlib {
class RigState;
}

// `resource_dir`: the folder that holds resources/ (rigctld is found there).
void register_rig_commands(Dispatcher& dispatcher, hamlib::RigState& rig, std::filesystem::path resource_dir);

}  // namespace varlune
