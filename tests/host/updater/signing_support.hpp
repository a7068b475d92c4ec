// Test support: key pairs and signatures made by the real minisign tool in a
// temporary folder, so verification is checked against the tool's own output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varlune::updater::testing {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::filesystem::path make_temp_folder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    return pattern;
}

inline void run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    ASSERT_EQ(status, 0) << command;
}

// One minisign key pair in its own folder.
class MinisignKey {
public:
    // A new key pair, or an existing unencrypted secret key file.
    explicit MinisignKey(const std::string& name) : m_folder(make_temp_folder("varlune-key-" + name + "-")) {
        run("minisign -G -W -f -p '" + pub_path().string() + "' -s '" + key_path().string() + "'");
    }
    MinisignKey(std::filesystem::path pub, std::filesystem::path key)
        : m_folder(make_temp_folder("varlune-key-")), m_pub(std::move(pub)), m_key(std::move(key)) {}
    ~MinisignKey() { std::filesystem::remove_all(m_folder); }

    std::filesystem::path pub_path() const { return m_pub.empty() ? m_folder / "key.pub" : m_pub; }
    std::filesystem::path key_path() const { return m_key.empty() ? m_folder / "key.key" : m_key; }
    std::string public_key_file() const { return read_text(pub_path()); }
    // The second line of the key file (what the build compiles in).
    std::string public_key_line() const {
        const std::string file = public_key_file();
        const auto start = file.find('\n') + 1;
        return file.substr(start, file.find('\n', start) - start);
    }

    // The signature file minisign writes for `data`; `legacy` makes an "Ed"
    // signature of the data itself, otherwise "ED" of its BLAKE2b-512 hash.
    std::string sign(const std::string& data, bool legacy, const std::string& trusted_comment = "version 9.9.9") const {
        const auto file = m_folder / "data.bin";
        const auto sig = m_folder / "data.bin.minisig";
        write_bytes(file, data);
        std::filesystem::remove(sig);
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key_path().string() + "' -m '" +
            file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "'");
        return read_text(sig);
    }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_pub;
    std::filesystem::path m_key;
};

// Base64 of a text, as a manifest's `signature` member carries it.
std::string base64(const std::string& text);

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace varlune::updater::testing
