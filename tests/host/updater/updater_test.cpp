// The updater end to end against a small HTTP server on loopback: the check,
// the download with its progress events, the signature rule, and the
// installer written to a new temporary folder and started with the update
// arguments. Installer start and process exit are recorded, not performed.
#include "signing_support.hpp"

#include "../support/local_http_server.hpp"

#include "common/log.hpp"
#include "updater/install_kind.hpp"
#include "updater/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <fstream>
#include <mutex>
#include <optional>

namespace varlune::updater {
namespace {

using testing::base64;
using testing::MinisignKey;

// Beyond 100000 bytes, the file arrives in several pieces, so the download emits several Progress
// events whose lengths must add up to its size.
const std::string INSTALLER = "#!/bin/sh\n# varlune test installer\nexit 0\n" + std::string(100000, 'x');

// Only Error messages are kept. The mutex lets messages be written and the list be read from
// different threads.
class CapturedLog : public log::Sink {
public:
    void write(log::Level level, std::string_view, std::string_view message) override {
        std::lock_guard lock(m_mutex);
        if (level == log::Level::Error) {
            m_errors.emplace_back(message);
        }
    }
    // This returns a copy, so a test can count the entries while new ones may still be written.
    std::vector<std::string> errors() {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
};

// A zip archive holding `files` (name → content), made with libzip.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files) {
    // The archive is written to a file, read back as bytes, and the folder is removed.
    const auto folder = testing::make_temp_folder("varlune-zip-");
    const auto path = folder / "update.zip";
    int error = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const auto& [name, content] : files) {
        // With freep 0, libzip does not take over the content's memory. libzip reads the buffers
        // only at zip_close, and the strings in `files` live until then.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::string bytes = testing::read_text(path);
    std::filesystem::remove_all(folder);
    return bytes;
}

// The update server: routes answer from fields the test sets.
class UpdateServer {
public:
    UpdateServer() {
        auto& routes = m_http.routes();
        routes.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            res.status = m_manifest_status;
            // A 204 answer gets no body, to test that "no content" means no update.
            if (m_manifest_status != 204) {
                res.set_content(m_manifest, "application/json");
            }
        });
        routes.Get("/installer.run", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            // Counting requests lets a test prove that a refused offer never fetched the file.
            ++m_file_requests;
            res.set_content(m_file, "application/octet-stream");
        });
        // The same file without a length header (chunked transfer).
        routes.Get("/chunked/installer.run", [this](const httplib::Request&, httplib::Response& res) {
            std::string file;
            {
                std::lock_guard lock(m_mutex);
                // The file is copied under the lock, and the provider keeps its own copy, because
                // it runs later on the server's thread, after this handler returns.
                file = m_file;
            }
            res.set_chunked_content_provider(
                "application/octet-stream", [file](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < file.size()) {
                        // Each call sends up to 16384 bytes from `offset`. The 100042-byte
                        // INSTALLER takes six full pieces (98304 bytes), then 1738 bytes, then a
                        // call that ends the stream.
                        const std::size_t n = std::min<std::size_t>(16384, file.size() - offset);
                        sink.write(file.data() + offset, n);
                    } else {
                        sink.done();
                    }
                    // Returning true each time keeps httplib calling until sink.done() ends the
                    // stream.
                    return true;
                });
        });
        // The server starts only after all three routes are registered.
        m_http.start();
    }

    std::string url(const std::string& path) const { return m_http.url(path); }
    void serve_manifest(int status, std::string body) {
        std::lock_guard lock(m_mutex);
        m_manifest_status = status;
        m_manifest = std::move(body);
    }
    void serve_file(std::string bytes) {
        std::lock_guard lock(m_mutex);
        m_file = std::move(bytes);
    }
    int file_requests() {
        std::lock_guard lock(m_mutex);
        return m_file_requests;
    }

private:
    std::mutex m_mutex;
    int m_manifest_status = 200;
    std::string m_manifest;
    std::string m_file;
    int m_file_requests = 0;
    // Last, so that it stops (and no handler runs) before the fields above go.
    test::LocalHttpServer m_http;
};

struct Started {
    std::filesystem::path program;
    std::vector<std::string> args;
    Environment environment;
    // mode holds the permission bits (masked with 07777) as they were when the start was
    // requested.
    std::string content;  // the installer file as it was when started
    unsigned mode = 0;
};

class UpdaterTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder and a log sink that collects errors. TearDown
    // removes the sink before removing the folder.
    void SetUp() override {
        m_temp = testing::make_temp_folder("varlune-updater-test-");
        log::install_sink(m_log);
    }
    void TearDown() override {
        log::install_sink(nullptr);
        std::filesystem::remove_all(m_temp);
    }

    // The server is plain HTTP, so https_only is off. start_installer and exit_now only record
    // what they were asked, so a successful install appears as one Started entry and one exit, and
    // the test process keeps running.
    Updater make_updater(const std::string& version = "0.1.3", bool package_managed = false) {
        UpdaterConfig config;
        config.package_managed = package_managed;
        config.manifest_url = m_server.url("/latest.json");
        config.public_key = m_key.public_key_line();
        config.current_version = version;
        config.platform_keys = {"linux-x86_64-run", "linux-x86_64"};
        config.platform = "linux-x86_64";
        config.download_folder = m_temp / "updates";
        config.program_args = {"--automation", "two words"};
        config.https_only = false;
        config.start_installer = [this](const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const Environment& environment) -> std::expected<void, std::string> {
            // The permissions and content are read during the call, so the test sees the installer
            // exactly as it was when the start was requested.
            const auto mode = static_cast<unsigned>(std::filesystem::status(program).permissions());
            m_started.push_back({program, args, environment, testing::read_text(program), mode & 07777});
            return {};
        };
        config.exit_now = [this] { ++m_exits; };
        return Updater(std::move(config));
    }

    // A manifest offering `version` at `path` with a signature of
    // `signed_bytes` whose trusted comment is the release's own (or `comment`).
    void offer(const std::string& version, const std::string& path, const std::string& signed_bytes,
               const MinisignKey* signer = nullptr, std::optional<std::string> comment = std::nullopt) {
        // The signed bytes may differ from what the server serves. The default trusted comment,
        // "Varlune Logger <version> linux-x86_64", is the form that release_binding_test accepts
        // for that platform.
        const std::string signature =
            base64((signer ? *signer : m_key)
                       .sign(signed_bytes, false, comment.value_or("Varlune Logger " + version + " linux-x86_64")));
        // Only the "linux-x86_64-run" key is offered, the first of the updater's platform_keys.
        nlohmann::ordered_json manifest = {
            {"version", version},
            {"notes", "Mejoras"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64-run", {{"url", m_server.url(path)}, {"signature", signature}}}}}};
        m_server.serve_manifest(200, manifest.dump());
    }

    std::int64_t found_rid(Updater& updater) {
        // This returns -1 after recording a failure when check gives no update object.
        auto found = updater.check();
        EXPECT_TRUE(found.has_value()) << (found ? "" : found.error());
        EXPECT_TRUE(found && found->is_object());
        return found && found->is_object() ? (*found)["rid"].get<std::int64_t>() : -1;
    }

    // No installer folder was made (the download folder itself may exist).
    bool temp_is_empty() const {
        std::error_code ec;
        // True when the updates folder is missing or empty, meaning no installer folder was left
        // there.
        return !std::filesystem::exists(m_temp / "updates") || std::filesystem::is_empty(m_temp / "updates");
    }

    UpdateServer m_server;
    MinisignKey m_key{"updater"};
    std::filesystem::path m_temp;
    std::shared_ptr<CapturedLog> m_log = std::make_shared<CapturedLog>();
    std::vector<Started> m_started;
    int m_exits = 0;
};

// The same version, an older one, and a prerelease of the running version are not offered, while a
// prerelease of a newer version is. When no update is offered, check succeeds with a null JSON
// value.
TEST_F(UpdaterTest, CheckOffersOnlyAStrictlyNewerVersion) {
    struct Case {
        const char* offered;
        bool update;
    };
    // The offer is replaced and a new Updater is made for each row, so one row's state cannot
    // carry over into the next.
    const Case cases[] = {
        {"0.1.3", false}, {"0.1.4", true}, {"0.1.2", false}, {"0.1.4-rc.1", true}, {"0.1.3-rc.1", false}};
    for (const auto& c : cases) {
        offer(c.offered, "/installer.run", INSTALLER);
        Updater updater = make_updater("0.1.3");
        auto found = updater.check();
        ASSERT_TRUE(found.has_value()) << c.offered << ": " << found.error();
        EXPECT_EQ(!found->is_null(), c.update) << c.offered;
    }
}

// check returns rid, the handle for later calls, with the versions, date (from pub_date), body
// (from notes), the whole manifest as rawJson, and packageManaged.
TEST_F(UpdaterTest, FoundUpdateCarriesWhatThePageShows) {
    offer("0.1.4", "/installer.run", INSTALLER);
    Updater updater = make_updater();
    auto found = updater.check();
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE((*found)["rid"].is_number_integer());
    EXPECT_EQ((*found)["currentVersion"], "0.1.3");
    EXPECT_EQ((*found)["version"], "0.1.4");
    EXPECT_EQ((*found)["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ((*found)["body"], "Mejoras");
    EXPECT_EQ((*found)["rawJson"]["platforms"]["linux-x86_64-run"]["url"], m_server.url("/installer.run"));
    EXPECT_EQ((*found)["packageManaged"], false);
}

// A package-managed installation still learns of the update, but download_and_install refuses with
// a fixed message. It sends no events, starts nothing, ends nothing and makes no folder.
TEST_F(UpdaterTest, APackageManagedInstallationIsToldButDownloadsAndInstallsNothing) {
    offer("0.1.4", "/installer.run", INSTALLER);
    m_server.serve_file(INSTALLER);
    Updater updater = make_updater("0.1.3", true);
    auto found = updater.check();
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ((*found)["version"], "0.1.4");
    EXPECT_EQ((*found)["packageManaged"], true);
    const auto rid = (*found)["rid"].get<std::int64_t>();
    std::vector<Json> events;
    auto done = updater.download_and_install(rid, [&events](const Json& e) { events.push_back(e); });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "Esta instalación se actualiza con el gestor de paquetes del sistema.");
    EXPECT_FALSE(updater.install(rid).has_value());
    EXPECT_TRUE(events.empty()) << "nothing was downloaded";
    EXPECT_TRUE(m_started.empty());
    EXPECT_EQ(m_exits, 0);
    EXPECT_TRUE(temp_is_empty());
}

// Only "deb", with or without a trailing newline, counts as installed by the package manager.
// Other content, an empty file, or no file at all do not.
TEST(InstallKind, OnlyADebMarkerMeansThePackageManager) {
    const auto dir = std::filesystem::temp_directory_path() / "varlune-install-kind-test";
    std::filesystem::create_directories(dir);
    EXPECT_FALSE(installed_by_package_manager(dir)) << "no marker: the self-extracting installer";
    for (const auto& [content, expected] : std::vector<std::pair<std::string, bool>>{
             {"deb\n", true}, {"deb", true}, {"run\n", false}, {"debian\n", false}, {"", false}}) {
        // The temporary stream truncates the marker and is flushed and closed before the check
        // that follows.
        std::ofstream(dir / "install-kind", std::ios::trunc) << content;
        EXPECT_EQ(installed_by_package_manager(dir), expected) << content;
    }
    std::filesystem::remove_all(dir);
}

// A 204 answer succeeds with a null result. Each failing answer gives an error and exactly one
// Error log entry. An unreachable port and an empty manifest_url also fail.
TEST_F(UpdaterTest, CheckFailuresAreLoggedAndNoContentMeansNone) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool fails;
    };
    const Case cases[] = {
        {"no content", 204, "", false},
        {"not found", 404, "{}", true},
        {"server error", 500, R"({"version":"9.0.0","url":"u","signature":"s"})", true},
        {"not JSON", 200, "<html></html>", true},
        {"no entry for this platform", 200,
         R"({"version":"0.1.4","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", true},
    };
    for (const auto& c : cases) {
        m_server.serve_manifest(c.status, c.body);
        Updater updater = make_updater();
        // Errors are counted before check, so only this call's entries are compared.
        const std::size_t logged = m_log->errors().size();
        auto found = updater.check();
        EXPECT_EQ(!found.has_value(), c.fails) << c.name;
        if (found) {
            EXPECT_TRUE(found->is_null()) << c.name;
        }
        EXPECT_EQ(m_log->errors().size(), logged + (c.fails ? 1 : 0)) << c.name;
    }
    UpdaterConfig unreachable;
    unreachable.manifest_url = "http://127.0.0.1:1/latest.json";
    unreachable.current_version = "0.1.3";
    unreachable.https_only = false;
    EXPECT_FALSE(Updater(unreachable).check().has_value());
    UpdaterConfig unset;
    unset.current_version = "0.1.3";
    EXPECT_FALSE(Updater(unset).check().has_value());
}

// The server would answer over plain HTTP, so the failure comes from the https_only rule itself.
TEST_F(UpdaterTest, HttpsOnlyRefusesAPlainAddress) {
    offer("0.1.4", "/installer.run", INSTALLER);
    UpdaterConfig config;
    config.manifest_url = m_server.url("/latest.json");
    config.current_version = "0.1.3";
    config.https_only = true;
    EXPECT_FALSE(Updater(config).check().has_value());
}

// This checks the whole path: check, download with progress, verification, an installer written to
// a new private folder, a start with the update arguments, and one exit.
TEST_F(UpdaterTest, InstallsAVerifiedUpdateWithProgressAndEnds) {
    offer("0.1.4", "/installer.run", INSTALLER);
    m_server.serve_file(INSTALLER);
    Updater updater = make_updater();
    const auto rid = found_rid(updater);

    std::vector<Json> events;
    auto done = updater.download_and_install(rid, [&events](const Json& e) { events.push_back(e); });
    ASSERT_TRUE(done.has_value()) << done.error();

    ASSERT_GE(events.size(), 3u);
    // Started carries contentLength because this route sends a length header.
    EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", INSTALLER.size()}}}}));
    EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
    std::size_t total = 0;
    // Every event between the first and the last must be Progress, and their chunk lengths must
    // add up to the file's size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        total += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(total, INSTALLER.size());

    ASSERT_EQ(m_started.size(), 1u);
    const Started& started = m_started[0];
    // A new private folder of the download folder, which is the installer's TMPDIR too.
    EXPECT_EQ(started.program.parent_path().parent_path(), m_temp / "updates");
    EXPECT_TRUE(started.program.parent_path().filename().string().starts_with("varlune-update-"));
    // The updater's own TMPDIR is handed on as VARLUNE_TMPDIR_BEFORE, as an empty text when TMPDIR
    // is unset.
    const char* own_tmpdir = std::getenv("TMPDIR");
    EXPECT_EQ(started.environment, (Environment{{"TMPDIR", started.program.parent_path().string()},
                                                {"VARLUNE_TMPDIR_BEFORE", own_tmpdir != nullptr ? own_tmpdir : ""}}));
#ifndef _WIN32
    // Windows has no such modes: the folders are in the user's own profile.
    EXPECT_EQ(std::filesystem::status(m_temp / "updates").permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(started.program.parent_path()).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(started.mode, 0700u);
#endif
    EXPECT_EQ(started.content, INSTALLER);
    // The expected arguments are "--nox11", "--quiet" and "--", then the update flags, then
    // "--args" followed by program_args unchanged, with "two words" as one argument.
    EXPECT_EQ(started.args, (std::vector<std::string>{"--nox11", "--quiet", "--", "--update", "--passive", "--restart",
                                                      "--args", "--automation", "two words"}));
    // exit_now is called exactly once, after the installer was started.
    EXPECT_EQ(m_exits, 1);
}

TEST_F(UpdaterTest, WithoutLengthHeaderStartedHasNoContentLength) {
    offer("0.1.4", "/chunked/installer.run", INSTALLER);
    m_server.serve_file(INSTALLER);
    Updater updater = make_updater();
    const auto rid = found_rid(updater);
    std::vector<Json> events;
    ASSERT_TRUE(updater.download(rid, [&events](const Json& e) { events.push_back(e); }).has_value());
    ASSERT_FALSE(events.empty());
    // The chunked route sends no length, so the Started event's data is an empty object.
    EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", Json::object()}}));
    EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
}

// Every case is refused inside check, before any download. The server's request count stays 0,
// nothing is started and no folder is made.
TEST_F(UpdaterTest, ASignatureThatDoesNotBindTheOfferIsRefusedBeforeTheDownload) {
    // Each is a valid minisign signature of the very file served, offered as 0.1.4.
    const MinisignKey other("intruder");
    const struct {
        const char* name;
        std::string comment;
        const MinisignKey* signer;
    } cases[] = {
        {"an older release offered as newer", "Varlune Logger 0.1.2 linux-x86_64", nullptr},
        {"the running release offered as newer", "Varlune Logger 0.1.3 linux-x86_64", nullptr},
        {"another platform's release", "Varlune Logger 0.1.4 windows-x86_64", nullptr},
        {"the manifest key instead of the platform", "Varlune Logger 0.1.4 linux-x86_64-run", nullptr},
        {"a free comment", "version 0.1.4", nullptr},
        {"one blank more", "Varlune Logger 0.1.4  linux-x86_64", nullptr},
        {"signed with another key", "Varlune Logger 0.1.4 linux-x86_64", &other},
    };
    m_server.serve_file(INSTALLER);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer("0.1.4", "/installer.run", INSTALLER, c.signer, c.comment);
        Updater updater = make_updater("0.1.3");
        const std::size_t logged = m_log->errors().size();
        auto found = updater.check();
        ASSERT_FALSE(found.has_value());
        // Each refusal adds exactly one error line, and it names the offered version.
        ASSERT_EQ(m_log->errors().size(), logged + 1);
        EXPECT_THAT(m_log->errors().back(), ::testing::StartsWith("Updater: the update to 0.1.4 is refused: "));
    }
    EXPECT_EQ(m_server.file_requests(), 0);
    EXPECT_TRUE(m_started.empty());
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(UpdaterTest, RefusedSignaturesWriteAndRunNothing) {
    std::string tampered = INSTALLER;
    // Byte 20 lies in the header comment, so the file keeps its length and only its content
    // differs from what was signed.
    tampered[20] = 'X';
    struct Case {
        const char* name;
        std::string served;
        std::string signed_bytes;
    };
    const Case cases[] = {
        {"tampered installer", tampered, INSTALLER},
        {"another file signed for this release", INSTALLER + "#", INSTALLER},
    };
    for (const auto& c : cases) {
        offer("0.1.4", "/installer.run", c.signed_bytes);
        m_server.serve_file(c.served);
        Updater updater = make_updater();
        const auto rid = found_rid(updater);
        std::vector<Json> events;
        auto done = updater.download_and_install(rid, [&events](const Json& e) { events.push_back(e); });
        // The file is fetched in full and then verified; when it fails, nothing is written to the
        // download folder and nothing is started.
        EXPECT_FALSE(done.has_value()) << c.name;
        // The whole file arrived before it was refused.
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back()["event"], "Finished") << c.name;
        EXPECT_TRUE(m_started.empty()) << c.name;
        EXPECT_EQ(m_exits, 0) << c.name;
        EXPECT_TRUE(temp_is_empty()) << c.name;
        // After a refused download, install with the same rid fails too, so no later call can
        // start that file.
        EXPECT_FALSE(updater.install(rid).has_value()) << c.name;
        EXPECT_TRUE(m_started.empty()) << c.name;
    }
}

TEST_F(UpdaterTest, DownloadFailuresInstallNothing) {
    offer("0.1.4", "/no/such/file.run", INSTALLER);
    Updater updater = make_updater();
    const auto rid = found_rid(updater);
    std::vector<Json> events;
    // The path answers with an error, so the download fails before any event is sent.
    EXPECT_FALSE(updater.download_and_install(rid, [&events](const Json& e) { events.push_back(e); }).has_value());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(m_started.empty());
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(UpdaterTest, ZipArchiveIsUnpackedToItsInstaller) {
    // The archive holds a text file and one installer inside a subfolder. Only the installer is
    // unpacked and started, with the same content as the plain file.
    const std::string zip = make_zip({{"LEEME.txt", "notas"}, {"dist/varlune-logger-0.1.4.run", INSTALLER}});
    offer("0.1.4", "/installer.run", zip);
    m_server.serve_file(zip);
    Updater updater = make_updater();
    const auto rid = found_rid(updater);
    ASSERT_TRUE(updater.download_and_install(rid, {}).has_value());
    ASSERT_EQ(m_started.size(), 1u);
    EXPECT_EQ(m_started[0].content, INSTALLER);
    // The entry's folder name is not used as a path.
    EXPECT_EQ(m_started[0].program.parent_path().parent_path(), m_temp / "updates");
}

TEST_F(UpdaterTest, ArchivesWithoutExactlyOneInstallerAreRefused) {
    // An archive with no installer, and one with two, are both refused without starting anything
    // or leaving a folder.
    const std::string cases[] = {make_zip({{"LEEME.txt", "notas"}}),
                                 make_zip({{"a.run", INSTALLER}, {"b.run", INSTALLER}})};
    for (const auto& zip : cases) {
        offer("0.1.4", "/installer.run", zip);
        m_server.serve_file(zip);
        Updater updater = make_updater();
        const auto rid = found_rid(updater);
        EXPECT_FALSE(updater.download_and_install(rid, {}).has_value());
        EXPECT_TRUE(m_started.empty());
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(UpdaterTest, TheNextStartRemovesWhatAnInstallLeft) {
    offer("0.1.4", "/installer.run", INSTALLER);
    m_server.serve_file(INSTALLER);
    {
        Updater updater = make_updater();
        ASSERT_TRUE(updater.download_and_install(found_rid(updater), {}).has_value());
    }
    ASSERT_EQ(m_started.size(), 1u);
    const auto folder = m_started[0].program.parent_path();
    // What the self-extracting installer unpacked there before the program ended.
    std::filesystem::create_directories(folder / "selfgz1234" / "resources");
    testing::write_bytes(folder / "selfgz1234" / "resources" / "rigctld", "x");
    // Something of another program's in the folder is left alone.
    testing::write_bytes(m_temp / "updates" / "LEEME.txt", "no es nuestro");

    // A new Updater, as at the next start, removes the installer's folder with everything nested
    // in it, but leaves a file it did not make in the download folder.
    make_updater().remove_leftovers();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(m_temp / "updates" / "LEEME.txt"));
    // Nothing to remove, or no folder at all, is no failure.
    make_updater().remove_leftovers();
    std::filesystem::remove_all(m_temp / "updates");
    make_updater().remove_leftovers();
}

// A rid stays valid until close. install fails before a download and after close, and an unknown
// rid is refused by download.
TEST_F(UpdaterTest, HandlesAreHeldUntilClosed) {
    offer("0.1.4", "/installer.run", INSTALLER);
    m_server.serve_file(INSTALLER);
    Updater updater = make_updater();
    const auto rid = found_rid(updater);
    EXPECT_FALSE(updater.install(rid).has_value());  // not downloaded yet
    ASSERT_TRUE(updater.download(rid, {}).has_value());
    updater.close(rid);
    EXPECT_FALSE(updater.install(rid).has_value());
    EXPECT_FALSE(updater.download(rid + 100, {}).has_value());
    EXPECT_TRUE(m_started.empty());
}

}  // namespace
}  // namespace varlune::updater
