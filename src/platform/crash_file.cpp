// The crash file a fatal fault leaves for the next start: "signal N", then
// one "pc base module" line per frame (hexadecimal addresses, "?" for an
// unknown module). The same on every OS.
#include "platform/fault_symbols.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace varlune::platform {

std::optional<RecordedCrash> read_crash_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    RecordedCrash crash;
    std::string word;
    if (!(in >> word >> crash.signal) || word != "signal") {
        return RecordedCrash{};
    }
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string pc, base;
        FaultFrame f;
        if (!(fields >> pc >> base)) {
            continue;
        }
        std::getline(fields >> std::ws, f.module);
        if (f.module == "?") {
            f.module.clear();
        }
        f.pc = std::strtoull(pc.c_str(), nullptr, 16);
        f.base = std::strtoull(base.c_str(), nullptr, 16);
        crash.frames.push_back(std::move(f));
    }
    return crash;
}

}  // namespace varlune::platform
