// The seven own commands: names, argument checks and bodies.
#pragma once

#include "main/app_handle.hpp"

namespace varlune {

class Dispatcher;
namespace hamlib {
class RigState;
}

void register_own_commands(Dispatcher& dispatcher, hamlib::RigState& rig, AppHandle& app);

}  // namespace varlune
