// varlune-logger-core: the host without its window. It starts the same
// services as the windowed host (log, panic capture, SQL, opener, app and log
// services, rig control) and takes the bridge's calls as lines of JSON on
// standard input instead of from the page:
//   in:  {"id": 1, "command": "list_ports", "args": {}}
//   out: {"id": 1, "ok": <result>}  or  {"id": 1, "error": "<texto>"}
//   (no service of the core sends events to the page)
// One line per message. Calls run as the page's do (own commands one at a
// time, host services side by side), so replies come in the order the calls
// end: a client that needs one call done before the next waits for its
// reply. It ends at the end of its input once every call has answered
// ("window.destroy" ends the reading too, from the next line on).
#include "build_settings.hpp"
#include "common/log.hpp"
#include "hamlib/rig_commands.hpp"
#include "hamlib/rig_state.hpp"
#include "main/dispatcher.hpp"
#include "main/library_logs.hpp"
#include "main/log_file.hpp"
#include "main/panic.hpp"
#include "main/services/services.hpp"
#include "main/services/sql_service.hpp"
#include "main/wiring/rig_commands.hpp"
#include "platform/fault_signal.hpp"
#include "platform/folders.hpp"
#include "platform/stderr_capture.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace {

using namespace varlune;

// Calls dispatched and not yet answered: at the end of the input every one
// is waited for (Dispatcher::stop would drop those not yet started).
class Outstanding {
public:
    void add() {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void done() {
        std::lock_guard lock(m_mutex);
        if (--m_count == 0) {
            m_idle.notify_all();
        }
    }
    void wait_idle() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::size_t m_count = 0;
};

// Every line to standard output goes whole, from any thread.
class LineWriter {
public:
    void write(const Json& message) {
        const std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        std::lock_guard lock(m_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

// Without a window, "destroy the window" ends the input loop; the close
// handler and a restart have nothing to act on.
class CoreWindow final : public WindowControl {
public:
    std::atomic<bool> ended{false};
    void destroy_window() override { ended = true; }
    void set_close_handler(bool) override {}
    void restart() override {}
};

}  // namespace

int main() {
    const std::filesystem::path app_id{std::string(settings::APP_IDENTIFIER)};
    const auto log_dir = platform::local_data_dir() / app_id / "logs";
    // Standard output carries the replies: the log goes to its file only.
    auto log_file = log::LogFile::open(log_dir, false);
    if (!log_file) {
        std::fprintf(stderr, "error al iniciar el núcleo: %s\n", log_file.error().c_str());
        return 1;
    }
    log::install_sink(*log_file);
    log::install_sqlite_error_log();
    // Standard error (this process's and that of the programs it starts,
    // rigctld.exe among them) goes to the log too.
    auto standard_error =
        platform::StandardErrorCapture::start(log::write_standard_error_line, platform::prepare_thread_for_faults);
    if (!standard_error) {
        VLOG_WARN(log::TARGET_HOST, "No se pudo llevar la salida de error al log: {}", standard_error.error());
    }
    const auto crash_file = log_dir / "Varlune Desktop.crash";
    report_previous_crash(crash_file);
    install_panic_hook((*log_file)->path(), crash_file);
    VLOG_INFO(log::TARGET_HOST, "Núcleo {} sin ventana: llamadas por la entrada estándar", settings::APP_VERSION);

    LineWriter out;
    Dispatcher dispatcher;
    CoreWindow window;
    const Opener opener({std::string(settings::WEB_BASE_URL), std::string(settings::QRZ_BASE_URL)}, {log_dir});
    register_opener_service(dispatcher, opener);
    SqlService sql(platform::roaming_data_dir() / app_id);
    sql.register_with(dispatcher);
    register_app_services(dispatcher, window, log_dir);
    register_log_service(dispatcher, platform::executable_dir() / "resources" / "page" / "bundle.js.map");
    hamlib::RigState rig;
    register_rig_commands(dispatcher, rig, platform::executable_dir());

    Outstanding outstanding;
    std::string line;
    while (!window.ended && std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        bool too_deep = false;
        const Json call = parse_bounded(line, MAX_CALL_DEPTH, too_deep);
        const Json id = call.is_object() && call.contains("id") ? call["id"] : Json(nullptr);
        if (!call.is_object()) {
            out.write(Json{{"id", id}, {"error", "La llamada no es un objeto JSON."}});
            continue;
        }
        Json message = call;
        message.erase("id");
        outstanding.add();
        dispatcher.dispatch(message.dump(), [&out, &outstanding, id](CallResult result) {
            if (result) {
                out.write(Json{{"id", id}, {"ok", std::move(*result)}});
            } else {
                out.write(Json{{"id", id}, {"error", result.error()}});
            }
            outstanding.done();
        });
    }
    outstanding.wait_idle();
    dispatcher.stop();
    hamlib::shutdown_rig_control(rig);
    VLOG_INFO(log::TARGET_HOST, "Núcleo: fin de la entrada");
    return 0;
}
