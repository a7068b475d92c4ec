// The opener: hands addresses to the system browser and shows files in the
// file manager, for the page. Addresses must lie under an allowed base
// (address_pattern.hpp); a file is shown only when it lies inside one of the
// app's own folders (the log folder) or was written by the app and
// registered here (an export), and never when it is an address.
// Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace varlune {

class Opener {
public:
    Opener(std::vector<std::string> allowed_bases, std::vector<std::filesystem::path> own_folders)
        : m_allowed(std::move(allowed_bases)), m_own_folders(std::move(own_folders)) {}

    bool allowed(const std::string& url) const;
    std::expected<void, std::string> open_url(const std::string& url) const;

    // Admits a file the app has just written (an ADIF export, say) to reveal.
    void register_written_file(const std::filesystem::path& path) const;
    // Whether `path` may be shown: an absolute path of this machine, inside
    // an own folder or registered, after ".." and links are resolved.
    bool revealable(const std::string& path) const;
    std::expected<void, std::string> reveal(const std::string& path) const;

private:
    std::vector<std::string> m_allowed;
    std::vector<std::filesystem::path> m_own_folders;
    // Files written by the app this run. Not part of what the opener is, so
    // kept apart from its constness.
    mutable std::mutex m_mutex;
    mutable std::set<std::filesystem::path> m_written;
};

}  // namespace varlune
