// The window shell: one window holding one web view that shows the embedded
// page at app://localhost/, the bridge between page and host, the close
// request and the run events. Each OS implements this header (Linux: GTK and
// WebKitGTK, linux/shell/). All window and web-view calls happen on the main
// thread; other threads post their work to it.
#pragma once

#include "main/app_handle.hpp"
#include "main/services/services.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace varlune {
class AssetTable;
class Dispatcher;
}  // namespace varlune

namespace varlune::shell {

enum class RunEvent { ExitRequested, Exit };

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
};

class WindowShell final : public AppHandle, public WindowControl {
public:
    // Creates the window and web view and loads the page. Error: the reason.
    static std::expected<std::unique_ptr<WindowShell>, std::string> create(ShellOptions options, Dispatcher& dispatcher,
                                                                           const AssetTable& assets,
                                                                           const Opener& opener,
                                                                           std::function<void(RunEvent)> on_run_event);
    ~WindowShell() override;

    // Runs the event loop until the application exits. Main thread.
    void run();
    bool restart_requested() const;

    // AppHandle (any thread)
    std::filesystem::path resource_dir() const override;
    void emit(const std::string& event, const Json& payload) override;
    std::expected<void, std::string> open_url(const std::string& url) override;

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

}  // namespace varlune::shell
