// The command line that starts a verified installer in passive update mode
// and has it start the program again with the arguments it runs with now.
// Pure; any thread.
#pragma once

#include "updater/installer_file.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace varlune::updater {

struct InstallCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
};

// Linux self-extracting installer: makeself's own options (no terminal
// window, quiet), then the installer script's "--update --passive --restart"
// and "--args" with the running program's arguments.
// Windows setup program: "/P /R /UPDATE /ARGS" and the arguments.
// Windows Installer package: msiexec "/i" package "/passive" "/promptrestart"
// "AUTOLAUNCHAPP=True" "LAUNCHAPPARGS=…".
InstallCommand install_command(InstallerKind kind, const std::filesystem::path& installer,
                               const std::vector<std::string>& program_args);

// The file name the installer is written under in its temporary folder.
std::string installer_file_name(InstallerKind kind);

}  // namespace varlune::updater
