// Rig control's own commands (connect, disconnect, get_cat_data, list_ports,
// list_rig_models, get_rig_caps): names and argument checks; the bodies live
// in src/hamlib. Shared by the windowed host and the host core.
#pragma once

#include "main/app_handle.hpp"

namespace varlune {

class Dispatcher;
namespace hamlib {
class RigState;
}

void register_rig_commands(Dispatcher& dispatcher, hamlib::RigState& rig, AppHandle& app);

}  // namespace varlune
