// How the running program was installed. A system package (the .deb) leaves
// a file "install-kind" reading "deb" beside the program: such an
// installation is updated by the system's package manager, which needs
// administrator rights the passive update cannot ask for, so the updater only
// tells that a new version exists.
#pragma once

#include <filesystem>

namespace varlune::updater {

// True when `program_dir` holds an "install-kind" file whose first line is "deb".
bool installed_by_package_manager(const std::filesystem::path& program_dir);

}  // namespace varlune::updater
