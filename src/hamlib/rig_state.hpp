// The host's one rig-control state (placeholder until rig control lands).
#pragma once

namespace varlune::hamlib {

class RigState {
public:
    RigState() = default;
    RigState(const RigState&) = delete;
    RigState& operator=(const RigState&) = delete;
};

}  // namespace varlune::hamlib
