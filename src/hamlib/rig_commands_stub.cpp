// Placeholder bodies: every command answers that rig control is not available yet.
#include "hamlib/rig_commands.hpp"
#include "hamlib/rig_state.hpp"

namespace varlune::hamlib {
namespace {
// Every command that gives a value or can fail answers with this one text.
const std::string NOT_YET = "El control del equipo todavía no está disponible en esta versión.";
}

// This is the one real body here, giving the same three keys as the full version.
Json cat_data_to_json(const CatData& data) {
    Json j;
    j["freq_hz"] = data.freq_hz;
    j["mode"] = data.mode;
    j["band"] = data.band;
    return j;
}
std::expected<void, std::string> connect(RigState&, AppHandle&, const std::string&, const std::string&,
                                         const std::string&) {
    return std::unexpected(NOT_YET);
}
// The disconnect and the shutdown do nothing and report nothing, so the page sees no failure from
// them.
void disconnect(RigState&, const std::string&) {}
std::expected<CatData, std::string> get_cat_data(RigState&) { return std::unexpected(NOT_YET); }
std::expected<std::vector<std::string>, std::string> list_ports() { return std::unexpected(NOT_YET); }
std::expected<std::vector<std::string>, std::string> list_rig_models(AppHandle&) {
    return std::unexpected(NOT_YET);
}
std::expected<std::string, std::string> get_rig_caps(AppHandle&, const std::string&) {
    return std::unexpected(NOT_YET);
}
// A second call is as harmless as the first.
void shutdown_rig_control(RigState&) {}

}  // namespace varlune::hamlib
