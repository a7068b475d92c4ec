// What a verified download holds: the installer itself or a zip archive with
// it inside; and which kind of installer it is, taken from its first bytes.
// Pure apart from libzip's in-memory reading; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace varlune::updater {

enum class InstallerKind {
    LinuxSelfExtracting,  // a shell-script self-extracting archive (makeself)
    WindowsSetup,         // a Windows setup program (PE executable)
    WindowsMsi,           // a Windows Installer package (OLE compound file)
};

bool is_zip(std::span<const std::uint8_t> bytes);

// The installer kind from the file's magic bytes; error for anything else.
std::expected<InstallerKind, std::string> detect_installer_kind(std::span<const std::uint8_t> bytes);

// The one installer inside a zip archive: the file entries that are an
// installer of a known kind; exactly one must be there. Entry names are
// never used as paths.
std::expected<std::vector<std::uint8_t>, std::string> extract_installer(std::span<const std::uint8_t> zip,
                                                                        std::uint64_t max_size);

// The installer bytes of a download: unpacked when it is a zip archive.
std::expected<std::vector<std::uint8_t>, std::string> installer_from_download(std::vector<std::uint8_t> download,
                                                                              std::uint64_t max_size);

}  // namespace varlune::updater
