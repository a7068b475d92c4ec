// The window shell: one window holding one web view that shows the embedded
// page at app://localhost/, the bridge between page and host, the close
// request and the run events. Each OS implements this header (Linux: GTK and
// WebKitGTK, linux/shell/). All window and web-view calls happen on the main
// thread; other threads post their work to it.
//
// The shell knows nothing of the host's services: the page's files, its
// calls and the files it saved reach the host through the callbacks of
// ShellOptions, and the host reaches the page through the shell's EventSink
// and WindowControl.
#pragma once

#include "common/event_sink.hpp"
#include "platform/window_control.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varlune::shell {

enum class RunEvent { ExitRequested, Exit };

// One file of the embedded page, as app://localhost/ serves it.
struct PageFile {
    std::string bytes;
    std::string content_type;
};

// A page call's outcome: the JSON value, or the Spanish text of its refusal.
using PageCallResult = std::expected<Json, std::string>;
using PageReply = std::function<void(PageCallResult)>;

struct ShellOptions {
    // Allow WebDriver automation (local profile, "--automation" only).
    bool automation = false;
    // Web-site data (IndexedDB, localStorage) lives here across runs.
    std::filesystem::path website_data_dir;
    std::filesystem::path resource_dir;
    Json os_facts;
    // Main thread: the page loaded again in this run (a reload, or a new web
    // process after a crash).
    std::function<void()> on_page_loaded_again;
    // Main thread: the page's file for a request path of app://localhost/
    // (empty: not found).
    std::function<std::optional<PageFile>(std::string_view path)> page_file;
    // Main thread: a page call, {command, args} as JSON text. `reply` is
    // called exactly once, from any thread.
    std::function<void(std::string_view call, PageReply reply)> page_call;
    // Main thread: a file the page offered as a download was saved here
    // (called before the page hears of it).
    std::function<void(const std::filesystem::path& path)> on_file_saved;
};

class WindowShell final : public EventSink, public WindowControl {
public:
    // Creates the window and web view and loads the page. Error: the reason.
    static std::expected<std::unique_ptr<WindowShell>, std::string> create(ShellOptions options,
                                                                           std::function<void(RunEvent)> on_run_event);
    ~WindowShell() override;

    // Runs the event loop until the application exits. Main thread.
    void run();
    bool restart_requested() const;

    // EventSink (any thread)
    void emit(const std::string& event, const Json& payload) override;

    // WindowControl (any thread)
    void destroy_window() override;
    void set_close_handler(bool enabled) override;
    void restart() override;

    struct Impl;

private:
    explicit WindowShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Runs `work` on the main thread (soon, from its event loop). Any thread.
void post_to_main(std::function<void()> work);

// The window toolkit's own log records go to the host's log, keeping their
// level, with the toolkit's log domain as target (on Linux GLib's log, which
// GTK and WebKit's UI-process side write through: "Gtk", "GLib-GObject", …;
// "glib" without a domain). At start-up, after the log's sink and before any
// toolkit use.
void install_toolkit_log_writer();

}  // namespace varlune::shell
