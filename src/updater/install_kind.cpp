/*
 * A missing file makes getline fail and gives false; "deb\r" accepts a first line ending in a
 * Windows line break.
 */
#include "updater/install_kind.hpp"

#include <fstream>
#include <string>

namespace varlune::updater {

bool installed_by_package_manager(const std::filesystem::path& program_dir) {
    std::ifstream in(program_dir / "install-kind");
    std::string line;
    return std::getline(in, line) && (line == "deb" || line == "deb\r");
}

}  // namespace varlune::updater
