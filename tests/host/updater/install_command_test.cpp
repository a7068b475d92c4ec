// The command lines that start an installer in passive update mode, per
// installer kind, and the kind read from a file's first bytes.
#include "updater/install_command.hpp"

#include <gtest/gtest.h>

namespace varlune::updater {
namespace {

using Args = std::vector<std::string>;

// Each case fixes the program and the exact argument list. For the self-extracting kind, "--"
// separates the installer's own options from those passed on, and "--args" is present even with no
// program arguments. The setup kind runs the downloaded file itself. The package kind runs
// "msiexec" with the file after "/i".
TEST(InstallCommand, PassesTheUpdateArgumentsAndTheProgramsOwn) {
    struct Case {
        const char* name;
        InstallerKind kind;
        Args program_args;
        std::filesystem::path program;
        Args args;
    };
    const std::filesystem::path dir = "/tmp/varlune-update-x";
    // All program arguments go into one LAUNCHAPPARGS property. Arguments with a space or a quote
    // are quoted, an inner quote gets a backslash, and "end\" is left unquoted with its trailing
    // backslash.
    const Case cases[] = {
        {"linux self-extracting",
         InstallerKind::LinuxSelfExtracting,
         {"--automation"},
         dir / "i.run",
         {"--nox11", "--quiet", "--", "--update", "--passive", "--restart", "--args", "--automation"}},
        {"linux without arguments",
         InstallerKind::LinuxSelfExtracting,
         {},
         dir / "i.run",
         {"--nox11", "--quiet", "--", "--update", "--passive", "--restart", "--args"}},
        {"windows setup program",
         InstallerKind::WindowsSetup,
         {"a", "b c"},
         dir / "i.run",
         {"/P", "/R", "/UPDATE", "/ARGS", "a", "b c"}},
        {"windows installer package",
         InstallerKind::WindowsMsi,
         {"a", "b c", "q\"x", "end\\"},
         "msiexec",
         {"/i", (dir / "i.run").string(), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
          R"(LAUNCHAPPARGS=a "b c" "q\"x" end\)"}},
        {"windows installer package, empty argument",
         InstallerKind::WindowsMsi,
         {""},
         "msiexec",
         {"/i", (dir / "i.run").string(), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="")"}},
    };
    for (const auto& c : cases) {
        // The installer path always ends in "i.run", so only the kind, not the file name, decides
        // the command.
        const InstallCommand command = install_command(c.kind, dir / "i.run", c.program_args);
        EXPECT_EQ(command.program, c.program) << c.name;
        EXPECT_EQ(command.args, c.args) << c.name;
    }
}

TEST(InstallerKind, IsTakenFromTheFirstBytes) {
    struct Case {
        std::string bytes;
        bool known;
        InstallerKind kind;
    };
    const Case cases[] = {
        {"#!/bin/sh\n", true, InstallerKind::LinuxSelfExtracting},
        {"MZ\x90\x00", true, InstallerKind::WindowsSetup},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00", 9), true, InstallerKind::WindowsMsi},
        {"\x7F"
         "ELF",
         false,
         {}},
        {"#", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        const auto kind = detect_installer_kind(bytes);
        EXPECT_EQ(kind.has_value(), c.known) << c.bytes;
        // Unknown cases carry a value-initialised kind that means nothing, so the kind is compared
        // only when one is expected.
        if (kind && c.known) {
            EXPECT_EQ(*kind, c.kind) << c.bytes;
        }
    }
}

}  // namespace
}  // namespace varlune::updater
