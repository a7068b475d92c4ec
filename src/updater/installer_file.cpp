/*
 * Turns downloaded bytes into installer bytes and names their kind from leading magic bytes. A zip
 * download is opened in memory with libzip, and each file entry is read whole and tested with
 * detect_installer_kind. Exactly one entry may match; its bytes are returned. A download that is
 * not a zip passes through unchanged, and max_size limits only archive entries.
 */
#include "updater/installer_file.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <cstring>
#include <memory>

namespace varlune::updater {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// zip_discard closes the archive without writing anything back, which suits an archive opened
// read-only.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

bool is_zip(std::span<const std::uint8_t> bytes) {
    return starts_with(bytes, std::string_view("PK\x03\x04", 4)) ||
           starts_with(bytes, std::string_view("PK\x05\x06", 4));
}

// Checks run in order on the leading bytes only; input shorter than a magic never matches it.
std::expected<InstallerKind, std::string> detect_installer_kind(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "#!")) {
        return InstallerKind::LinuxSelfExtracting;
    }
    if (starts_with(bytes, "MZ")) {
        return InstallerKind::WindowsSetup;
    }
    if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        return InstallerKind::WindowsMsi;
    }
    return std::unexpected(std::string("the download is not an installer of a known kind"));
}

std::expected<std::vector<std::uint8_t>, std::string> extract_installer(std::span<const std::uint8_t> zip,
                                                                        std::uint64_t max_size) {
    zip_error_t error;
    zip_error_init(&error);
    // The last argument 0 tells libzip not to free the buffer, so the span must outlive the
    // archive, which it does because the archive ends with this function.
    zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    if (source == nullptr) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected("cannot read the archive: " + text);
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // The archive did not take over the source, so it is freed here; once open succeeds, the
        // archive's closer releases it instead.
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected("cannot open the archive: " + text);
    }
    zip_error_fini(&error);

    std::vector<std::uint8_t> found;
    int installers = 0;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
            return std::unexpected(fmt::format("cannot read archive entry {}", i));
        }
        const std::string_view name = stat.name;
        // Entries whose name ends in a slash are directories and carry no data.
        if (name.empty() || name.back() == '/') {
            continue;  // a folder
        }
        // The declared size is checked before the buffer is allocated, so a huge declared size
        // cannot force a huge allocation.
        if (stat.size > max_size) {
            return std::unexpected(fmt::format("archive entry is larger than {} bytes", max_size));
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
        if (!file) {
            return std::unexpected(fmt::format("cannot open archive entry {}", i));
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.size));
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            // A read of zero or a negative value means truncated or damaged data; without this
            // check the loop would never end.
            const zip_int64_t n = zip_fread(file.get(), bytes.data() + filled, bytes.size() - filled);
            if (n <= 0) {
                return std::unexpected(fmt::format("cannot unpack archive entry {}", i));
            }
            filled += static_cast<std::size_t>(n);
        }
        // Every file entry is unpacked, but only those with a known installer magic are counted;
        // found keeps the last match.
        if (detect_installer_kind(bytes)) {
            ++installers;
            found = std::move(bytes);
        }
    }
    // Zero matches and two or more are both errors: an archive with a readme and one setup program
    // passes, one with two setup programs does not.
    if (installers != 1) {
        return std::unexpected(fmt::format("the archive holds {} installers, expected one", installers));
    }
    return found;
}

std::expected<std::vector<std::uint8_t>, std::string> installer_from_download(std::vector<std::uint8_t> download,
                                                                              std::uint64_t max_size) {
    if (is_zip(download)) {
        return extract_installer(download, max_size);
    }
    // A plain download is returned without any kind check; detecting the kind is left to the
    // caller.
    return download;
}

}  // namespace varlune::updater
