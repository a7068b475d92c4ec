// Varlune Logger's host: starts the services in order, opens the window with
// the embedded page, and runs the event loop until the application exits.
#include "build_settings.hpp"
#include "common/log.hpp"
#include "google_auth/google_login.hpp"
#include "hamlib/rig_commands.hpp"
#include "hamlib/rig_state.hpp"
#include "main/assets.hpp"
#include "main/dispatcher.hpp"
#include "main/library_logs.hpp"
#include "main/log_file.hpp"
#include "main/panic.hpp"
#include "main/services/services.hpp"
#include "main/services/sql_service.hpp"
#include "main/wiring/own_commands.hpp"
#include "main/wiring/wsjtx_service.hpp"
#include "platform/fault_signal.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/stderr_capture.hpp"
#include "platform/window_shell.hpp"
#include "updater/updater.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

using namespace varlune;

// The services are built before the window and outlive it: they reach it
// through this one forwarder, which drops what they send while there is no
// window (before it is built, after it is gone). Senders on other threads
// (a sign-in worker, the rig's poller) hold the lock while they use the
// window, so that the main thread cannot take it away under them.
class ShellForwarder final : public EventSink, public WindowControl {
public:
    void attach(shell::WindowShell* shell) {
        std::unique_lock lock(m_mutex);
        m_target = shell;
    }
    // Returns once no sender uses the window any more.
    void detach() { attach(nullptr); }

    void emit(const std::string& event, const Json& payload) override {
        with_window([&](shell::WindowShell& shell) { shell.emit(event, payload); });
    }
    void destroy_window() override {
        with_window([](shell::WindowShell& shell) { shell.destroy_window(); });
    }
    void set_close_handler(bool enabled) override {
        with_window([enabled](shell::WindowShell& shell) { shell.set_close_handler(enabled); });
    }
    void restart() override {
        with_window([](shell::WindowShell& shell) { shell.restart(); });
    }

private:
    // The window's own calls only hand work to the main thread, so the
    // shared lock is held for moments and never while waiting on it.
    template <typename F>
    void with_window(F&& use) {
        std::shared_lock lock(m_mutex);
        if (m_target != nullptr) {
            use(*m_target);
        }
    }

    std::shared_mutex m_mutex;
    shell::WindowShell* m_target = nullptr;
};

[[noreturn]] void fatal_start_up(const std::string& detail) {
    std::fprintf(stderr, "error al construir la aplicación (GTK/WebKitGTK): %s\n", detail.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path app_id{std::string(settings::APP_IDENTIFIER)};
    // Automation (WebDriver) is for tests of the local profile only: it opens
    // an unauthenticated inspector port, so a production build ignores it.
    bool automation = false;
    if constexpr (settings::IS_LOCAL_PROFILE) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--automation") == 0) {
                automation = true;
            }
        }
    }

    // 1–2. The log first, so every later step can already write to it.
    const auto log_dir = platform::local_data_dir() / app_id / "logs";
    auto log_file = log::LogFile::open(log_dir);
    if (!log_file) {
        fatal_start_up(log_file.error());
    }
    log::install_sink(*log_file);
    // The libraries' own lines go to the same log: the window toolkit's, SQLite's,
    // and standard error, where WebKit's web and network processes write.
    shell::install_toolkit_log_writer();
    log::install_sqlite_error_log();
    auto standard_error =
        platform::StandardErrorCapture::start(log::write_standard_error_line, platform::prepare_thread_for_faults);
    if (!standard_error) {
        VLOG_WARN(log::TARGET_HOST, "No se pudo llevar la salida de error al log: {}", standard_error.error());
    }
    // A fatal signal of the previous run left its addresses: name them now.
    const auto crash_file = log_dir / "Varlune Desktop.crash";
    report_previous_crash(crash_file);

    Dispatcher dispatcher;
    ShellForwarder window;

    // 3. The opener admits the product web site and the call-sign directory,
    // and shows files of the log folder and files the app wrote.
    const Opener opener({std::string(settings::WEB_BASE_URL), std::string(settings::QRZ_BASE_URL)}, {log_dir});
    register_opener_service(dispatcher, opener);
    // 4. SQL: nothing is opened until the page asks.
    SqlService sql(platform::roaming_data_dir() / app_id);
    sql.register_with(dispatcher);
    // 5. Updater: the install restarts the program with its own arguments.
    updater::Updater update_service(updater::default_config(std::vector<std::string>(argv + 1, argv + argc)));
    // The process ended right after starting the last installer: its folder is removed now.
    update_service.remove_leftovers();
    register_updater_service(dispatcher, window, update_service);
    // 6–7. Process control, window services, paths, version; OS facts.
    register_app_services(dispatcher, window, log_dir);
    register_log_service(dispatcher, platform::executable_dir() / "resources" / "page" / "bundle.js.map");
    const Json os = os_info();
    // 8. The one rig-control state.
    hamlib::RigState rig;
    // 9. The own commands; Google sign-in attempts live here, so that their
    // workers never outlive the handle they emit through.
    google_auth::GoogleLogin google_login(
        window, [&opener](const std::string& url) { return opener.open_url(url); },
        std::string(settings::DESKTOP_AUTH_URL));
    register_own_commands(dispatcher, rig, google_login, platform::executable_dir());
    // The WSJT-X/JTDX listener: its thread sends the page one event per
    // message; the page starts it with the operator's settings.
    wsjtx::Listener wsjtx_listener(wsjtx_event_sink(window));
    register_wsjtx_service(dispatcher, wsjtx_listener);

    // 10. The window with its page.
    const AssetTable assets(embedded_assets());
    auto on_run_event = [&rig](shell::RunEvent) {
        VLOG_INFO(log::TARGET_HOST, "App: cierre solicitado (RunEvent::Exit/ExitRequested)");
        hamlib::shutdown_rig_control(rig);
    };
    shell::ShellOptions options;
    options.automation = automation;
    options.website_data_dir = platform::local_data_dir() / app_id / "webview";
    options.resource_dir = platform::executable_dir();
    options.os_facts = os;
    // A page that loads again starts over without a CAT session: the host
    // ends the one the previous page held (in order, on the command thread).
    options.on_page_loaded_again = [&dispatcher] {
        dispatcher.call("disconnect", Json{{"motivo", "recarga_pagina"}}, [](CallResult) {});
    };
    options.page_file = [&assets](std::string_view path) -> std::optional<shell::PageFile> {
        auto served = assets.serve(path);
        if (!served) {
            return std::nullopt;
        }
        return shell::PageFile{std::move(served->bytes), std::move(served->content_type)};
    };
    options.page_call = [&dispatcher](std::string_view call, shell::PageReply reply) {
        dispatcher.dispatch(call, std::move(reply));
    };
    // A file the app has just written may be shown in its folder ("Mostrar
    // en carpeta"); nothing else outside the app's folders may.
    options.on_file_saved = [&opener](const std::filesystem::path& path) { opener.register_written_file(path); };
    auto shell = shell::WindowShell::create(std::move(options), on_run_event);
    if (!shell) {
        fatal_start_up(shell.error());
    }
    window.attach(shell->get());

    // 11. Faults from here on are written to the log.
    install_panic_hook((*log_file)->path(), crash_file);
    // 12. The event loop.
    (*shell)->run();

    dispatcher.stop();
    wsjtx_listener.stop();
    const bool restart = (*shell)->restart_requested();
    window.detach();
    shell->reset();
    if (restart) {
        // The new image starts with the original standard error again.
        if (standard_error) {
            standard_error->reset();
        }
        const auto failed = platform::run_again(std::vector<std::string>(argv + 1, argv + argc));
        VLOG_ERROR(log::TARGET_HOST, "No se pudo reiniciar la aplicación: {}", failed);
        return 1;
    }
    return 0;
}
