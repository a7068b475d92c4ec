// Test support: key pairs and signatures made by the real minisign tool in a
// temporary folder, so verification is checked against the tool's own output.
// On Windows the tool is the program VARLUNE_MINISIGN names (under Wine,
// scripts/windows/test names Debian's Linux minisign, which Wine starts as a
// Unix program and which is handed Unix paths).
#pragma once

#include "../support/test_env.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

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

// A new folder of the temporary folder, named `prefix` and a number.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
    static int serial = 0;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto folder = base / (prefix + std::to_string(test::process_id()) + "-" + std::to_string(++serial));
        if (std::filesystem::create_directory(folder)) {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            return folder;
        }
    }
    ADD_FAILURE() << "no temporary folder " << prefix;
    return base;
}

// A path as the minisign tool takes it: under Wine, the Linux tool takes the
// Unix path of a Windows one.
inline std::string tool_path(const std::filesystem::path& path) {
#ifdef _WIN32
    using ToUnix = char*(CDECL*)(LPCWSTR);
    static const auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (to_unix != nullptr && std::getenv("VARLUNE_MINISIGN_UNIX") != nullptr) {
        char* unix_path = to_unix(std::filesystem::absolute(path).c_str());
        if (unix_path != nullptr) {
            std::string text(unix_path);
            HeapFree(GetProcessHeap(), 0, unix_path);
            return text;
        }
    }
#endif
    return path.string();
}

// Waits until each file exists, ends a line and stays the same size for a
// moment (10 s at most). Wine does not wait for a Unix program it starts, so
// the tool may still be writing when the command interpreter returns.
inline void wait_for_files([[maybe_unused]] const std::vector<std::filesystem::path>& files) {
#ifdef _WIN32
    for (const auto& file : files) {
        std::uintmax_t last = 0;
        for (int i = 0; i < 500; ++i) {
            std::error_code error;
            const auto size = std::filesystem::file_size(file, error);
            if (!error && size > 0 && size == last && read_text(file).ends_with('\n')) {
                break;
            }
            last = error ? 0 : size;
            Sleep(20);
        }
    }
#endif
}

// Runs the minisign tool with `args` and waits for the files it writes; the
// test fails unless it ends with 0.
inline void minisign(const std::vector<std::string>& args, const std::vector<std::filesystem::path>& writes) {
#ifdef _WIN32
    const char* tool = std::getenv("VARLUNE_MINISIGN");
    std::string command = std::string("\"") + (tool != nullptr ? tool : "minisign.exe") + "\"";
    for (const std::string& arg : args) {
        command += " \"" + arg + "\"";  // no argument here holds a quote or ends with a backslash
    }
    // Through the command interpreter, as on Linux (Wine starts a Unix
    // program from it); the outer quotes keep the inner ones.
    const int status = std::system(("\"" + command + " >NUL 2>&1\"").c_str());
    ASSERT_EQ(status, 0) << command;
#else
    std::string command = "minisign";
    for (const std::string& arg : args) {
        command += " '" + arg + "'";
    }
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    ASSERT_EQ(status, 0) << command;
#endif
    wait_for_files(writes);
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
        minisign({"-G", "-W", "-f", "-p", tool_path(pub_path()), "-s", tool_path(key_path())},
                 {pub_path(), key_path()});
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
        std::vector<std::string> args{"-S"};
        if (legacy) {
            args.push_back("-l");
        }
        args.insert(args.end(),
                    {"-s", tool_path(key_path()), "-m", tool_path(file), "-x", tool_path(sig), "-t", trusted_comment});
        minisign(args, {sig});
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
