// The opener's address pattern against the classic ways past a prefix
// match, and what it agrees to show in the file manager.
#include "main/services/opener.hpp"
#include "main/services/address_pattern.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace varlune;
namespace fs = std::filesystem;

TEST(AddressPattern, AdmitsOnlyAddressesUnderABaseByParsedParts) {
    const std::vector<std::string> bases = {"https://varlune.example/", "https://www.qrz.com/db/",
                                            "http://127.0.0.1:8787/", "https://docs.example/guia"};
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://varlune.example/", true},
        {"https://varlune.example/terminos.html", true},
        {"https://varlune.example", true},
        {"https://varlune.example/privacidad.html?x=1#arriba", true},
        {"https://www.qrz.com/db/QZ1DEM", true},
        {"HTTPS://WWW.QRZ.COM/db/QZ1DEM", true},  // scheme and host have no case
        {"https://varlune.example:443/", true},   // the default port written out
        {"http://127.0.0.1:8787/desktop-auth?port=1", true},
        {"https://docs.example/guia", true},
        {"https://docs.example/guia/uno", true},
        // user information: the host is what follows "@"
        {"https://varlune.example@other.host/", false},
        {"https://varlune.example/@other.host/", true},  // a path, on the right host
        {"https://user:pass@varlune.example/", false},
        {"https://@varlune.example/", false},
        // path look-alikes
        {"https://www.qrz.com/db/../phish", false},
        {"https://www.qrz.com/db/%2e%2e/phish", false},
        {"https://www.qrz.com/db/.%2E/phish", false},
        {"https://www.qrz.com/db%2F../phish", false},
        {"https://www.qrz.com/db/x%2fy", false},
        {"https://www.qrz.com/db/x%5Cy", false},
        {"https://www.qrz.com/db/x\\y", false},
        {"https://www.qrz.com/dbx/QZ1DEM", false},  // the prefix without its trailing slash
        {"https://www.qrz.com/db", false},          // the base is "/db/"
        {"https://www.qrz.com/DB/QZ1DEM", false},   // the path keeps its case
        {"https://docs.example/guiax", false},      // a longer segment
        // another host, port or scheme
        {"https://varlune.example.evil.test/", false},
        {"https://evil.test/varlune.example/", false},
        {"https://varlune.example:8443/", false},
        {"http://varlune.example/", false},
        {"http://127.0.0.1:8788/", false},
        {"http://localhost:8787/", false},
        {"ftp://varlune.example/", false},
        {"javascript:alert(1)//https://varlune.example/", false},
        {"file:///etc/passwd", false},
        {"//varlune.example/", false},
        {"/terminos.html", false},
        {"", false},
        {"https://varlune.example/\nx", false},
        // what an address may not carry, wherever it points
        {"https://varlune.example:99999/", false},
        {"https://varlune.example:/", true},  // an empty port is the default one
        {"https://varlune.example/%zz", false},
        {"https://varlune.example/?q=%2", false},
        {"https://varlune%2Eexample/", false},  // an encoded host is refused, never decoded
        {"https://varlune.example/\xC3\xB1", false},
        {"https://varlune.example/<script>", false},
        {"https://[::1]/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address_allowed(c.address, bases), c.allowed) << c.address;
    }
}

namespace {

class OpenerReveal : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("varlune-opener-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "logs");
        fs::create_directories(root / "otra");
        std::ofstream(root / "logs" / "Varlune Desktop.log") << "x";
        std::ofstream(root / "otra" / "qsos-act.adi") << "x";
        std::ofstream(root / "otra" / "secreto.txt") << "x";
#ifndef _WIN32
        // (mingw's library cannot make links: the link case is Linux's.)
        fs::create_symlink(root / "otra", root / "logs" / "enlace");
#endif
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

}  // namespace

TEST_F(OpenerReveal, ShowsOnlyOwnFoldersAndWrittenFilesNeverAddresses) {
    const Opener opener({"https://varlune.example/"}, {root / "logs"});
    opener.register_written_file(root / "otra" / "qsos-act.adi");
    struct Case {
        std::string path;
        bool allowed;
    };
    std::vector<Case> cases = {
        {(root / "logs").string(), true},
        {(root / "logs/").string(), true},
        {(root / "logs" / "Varlune Desktop.log").string(), true},
        {(root / "otra" / "qsos-act.adi").string(), true},
        {(root / "otra" / "." / "qsos-act.adi").string(), true},
        {(root / "otra" / "secreto.txt").string(), false},
        {(root / "otra").string(), false},
        {(root / "logs" / ".." / "otra" / "secreto.txt").string(), false},
        {(root / "logsx").string(), false},
        {"https://example.org/x", false},
        {"https://varlune.example/", false},
        {"file://" + (root / "logs").string(), false},
        {"logs", false},
        {"", false},
        {"/", false},
        {"/etc/passwd", false},
    };
#ifndef _WIN32
    cases.push_back({(root / "logs" / "enlace" / "secreto.txt").string(), false});  // a link out of the folder
#endif
    for (const auto& c : cases) {
        EXPECT_EQ(opener.revealable(c.path), c.allowed) << c.path;
        if (!c.allowed) {
            EXPECT_FALSE(opener.reveal(c.path).has_value()) << c.path;
        }
    }
}
