// The rig-control own commands as the host's command table calls them. Each
// runs on the host's command thread, one at a time; failures are one Spanish
// text ready to show. `resource_dir` is the folder that holds resources/
// (beside the executable).
#pragma once

#include "common/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace varlune::hamlib {

class RigState;

struct CatData {
    double freq_hz = 0;  // hertz, as rigctld gave it
    std::string mode;
    std::string band;
};

// {"freq_hz", "mode", "band"} in that order.
Json cat_data_to_json(const CatData& data);

std::expected<void, std::string> connect(RigState& state, const std::filesystem::path& resource_dir,
                                         const std::string& com_port, const std::string& rig_model,
                                         const std::string& baud);
void disconnect(RigState& state, const std::string& motivo);
std::expected<CatData, std::string> get_cat_data(RigState& state);
std::expected<std::vector<std::string>, std::string> list_ports();
std::expected<std::vector<std::string>, std::string> list_rig_models(const std::filesystem::path& resource_dir);
std::expected<std::string, std::string> get_rig_caps(const std::filesystem::path& resource_dir,
                                                     const std::string& rig_model);
// Stops a running rigctld with the reason "app_shutdown"; a second call finds
// nothing to stop.
void shutdown_rig_control(RigState& state);

}  // namespace varlune::hamlib
