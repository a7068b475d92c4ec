// Where downloads go and how they are named: the XDG download folder and its
// fallbacks, safe names, numbered names, and exclusive creation.
#include "platform/download_file.hpp"
#include "platform/folders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace varlune::platform {
namespace {

namespace fs = std::filesystem;

fs::path temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "varlune-download-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(DownloadDir, EnvironmentThenUserDirsThenDownloads) {
    const fs::path root = temp_folder();
    ScopedEnv home("HOME", root.string());
    ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
    {
        ScopedEnv none("XDG_DOWNLOAD_DIR", std::nullopt);
        EXPECT_EQ(download_dir(), root / "Downloads");

        fs::create_directories(root / "config");
        std::ofstream(root / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                             "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
                                                             "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
        EXPECT_EQ(download_dir(), root / "Descargas");

        std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/srv/bajadas\"\n";
        EXPECT_EQ(download_dir(), fs::path("/srv/bajadas"));

        // Neither "$HOME/…" nor absolute: not a valid entry.
        std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"Descargas\"\n";
        EXPECT_EQ(download_dir(), root / "Downloads");
    }
    {
        ScopedEnv set("XDG_DOWNLOAD_DIR", (root / "elegida").string());
        EXPECT_EQ(download_dir(), root / "elegida");
    }
    {
        ScopedEnv relative("XDG_DOWNLOAD_DIR", "relativa");
        EXPECT_EQ(download_dir(), root / "Downloads");
    }
    fs::remove_all(root);
}

TEST(DownloadNames, SafeNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"qsos-abc.adi", "qsos-abc.adi"},
        {"../../etc/passwd", "passwd"},
        {"C:\\\\temp\\\\qsos.adi", "qsos.adi"},
        {".bashrc", "bashrc"},
        {"..", "descarga"},
        {"", "descarga"},
        {"  qsos .adi  ", "qsos .adi"},
        {std::string("qs\x01os\n.adi"), "qsos.adi"},
        {"QSOs de Ñandú.adi", "QSOs de Ñandú.adi"},
    };
    for (const auto& [suggested, expected] : cases) {
        EXPECT_EQ(safe_file_name(suggested, "descarga"), expected) << suggested;
    }
}

TEST(DownloadNames, NumberedNames) {
    EXPECT_EQ(numbered_file_name("qsos-abc.adi", 1), "qsos-abc.adi");
    EXPECT_EQ(numbered_file_name("qsos-abc.adi", 2), "qsos-abc (2).adi");
    EXPECT_EQ(numbered_file_name("qsos-abc.adi", 10), "qsos-abc (10).adi");
    EXPECT_EQ(numbered_file_name("a.b.adi", 3), "a.b (3).adi");
    EXPECT_EQ(numbered_file_name("notas", 2), "notas (2)");
}

TEST(CreateNewFile, NeverOverwritesAndCreatesTheFolder) {
    const fs::path root = temp_folder();
    const fs::path folder = root / "Descargas" / "radio";
    auto first = create_new_file(folder, "qsos-abc.adi");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, folder / "qsos-abc.adi");
    std::ofstream(*first) << "ADIF";

    auto second = create_new_file(folder, "qsos-abc.adi");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, folder / "qsos-abc (2).adi");
    auto third = create_new_file(folder, "qsos-abc.adi");
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, folder / "qsos-abc (3).adi");

    std::ifstream kept(*first);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "ADIF") << "the first file is untouched";
    EXPECT_EQ(fs::file_size(*second), 0u);
    fs::remove_all(root);
}

TEST(CreateNewFile, ReasonsInTheOperatorsTerms) {
    const fs::path root = temp_folder();
    std::ofstream(root / "archivo") << "x";
    auto not_folder = create_new_file(root / "archivo", "qsos.adi");
    ASSERT_FALSE(not_folder);
    EXPECT_EQ(not_folder.error(), (root / "archivo").string() + " no es una carpeta");

    if (::geteuid() != 0) {  // root writes anywhere
        fs::create_directory(root / "cerrada");
        ::chmod((root / "cerrada").c_str(), 0555);
        auto denied = create_new_file(root / "cerrada", "qsos.adi");
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error(), "no hay permiso para escribir en " + (root / "cerrada").string());
        ::chmod((root / "cerrada").c_str(), 0755);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace varlune::platform
