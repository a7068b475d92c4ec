/*
 * Builds, per installer kind, the program and argument list for a passive update run, with the
 * running program's own arguments appended after the kind's flags. An MSI package cannot take them
 * as separate items, so join_windows_args folds them into the single LAUNCHAPPARGS property value.
 * installer_file_name gives the matching name the installer is written under.
 */
#include "updater/install_command.hpp"

namespace varlune::updater {
namespace {

// Joins arguments into one Windows command-line text, quoting those with
// spaces or quotes the way the C runtime reads them back.
std::string join_windows_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) {
        if (!out.empty()) {
            out += ' ';
        }
        // Arguments with no space, tab or quote pass unchanged; an empty one falls through to be
        // quoted, so it still yields its own "" argument.
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
            out += arg;
            continue;
        }
        out += '"';
        // Backslashes are counted, not copied, because their meaning depends on what follows:
        // before a quote each is doubled and the quote escaped, before anything else they stay
        // literal. Example: say "hi" becomes "say \"hi\"".
        std::size_t backslashes = 0;
        for (const char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                out.append(backslashes * 2 + 1, '\\');
            } else {
                out.append(backslashes, '\\');
            }
            backslashes = 0;
            out += c;
        }
        out.append(backslashes * 2, '\\');
        out += '"';
    }
    return out;
}

}  // namespace

InstallCommand install_command(InstallerKind kind, const std::filesystem::path& installer,
                               const std::vector<std::string>& program_args) {
    InstallCommand command;
    switch (kind) {
    case InstallerKind::LinuxSelfExtracting:
        command.program = installer;
        command.args = {"--nox11", "--quiet", "--", "--update", "--passive", "--restart", "--args"};
        command.args.insert(command.args.end(), program_args.begin(), program_args.end());
        break;
    case InstallerKind::WindowsSetup:
        command.program = installer;
        command.args = {"/P", "/R", "/UPDATE", "/ARGS"};
        command.args.insert(command.args.end(), program_args.begin(), program_args.end());
        break;
    case InstallerKind::WindowsMsi:
        // Only the bare name msiexec is given; start_detached resolves it to the copy in the
        // system folder, and the package path travels as the /i argument.
        command.program = "msiexec";
        command.args = {"/i",
                        installer.string(),
                        "/passive",
                        "/promptrestart",
                        "AUTOLAUNCHAPP=True",
                        "LAUNCHAPPARGS=" + join_windows_args(program_args)};
        break;
    }
    return command;
}

std::string installer_file_name(InstallerKind kind) {
    switch (kind) {
    case InstallerKind::LinuxSelfExtracting: return "varlune-logger-installer.run";
    case InstallerKind::WindowsSetup: return "varlune-logger-setup.exe";
    case InstallerKind::WindowsMsi: return "varlune-logger.msi";
    }
    // Reached only for a value outside the three enumerators, since every case returns.
    return "varlune-logger-installer";
}

}  // namespace varlune::updater
