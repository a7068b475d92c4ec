// What happens to the page inside its web view besides the bridge: the
// context menu without reload outside automation, a page that loads again
// (a reload, a restarted web process), a web process that crashed, and the
// unload line when the window goes. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace varlune::shell {

struct PageLifecycle {
    bool automation = false;
    // Called on the main thread each time the page loads again after its
    // first load.
    std::function<void()> on_loaded_again;
    // Called on the main thread when the web process ends: true when a close
    // of the window is under way, which then finishes at once instead of the
    // page loading again (the page can no longer do its close work, and a
    // logout's SIGTERM reaches the web process and the host together).
    std::function<bool()> finish_close;

    int commits = 0;
    gint64 crash_reloads_since = 0;
    int crash_reloads = 0;
};

// Connects the context menu, load and web-process signals of `view`.
// `lifecycle` must outlive the view.
void watch_page_lifecycle(WebKitWebView* view, PageLifecycle& lifecycle);

// Writes "Cierre de aplicación (ventana)": a destroyed web view fires no
// unload event in the page, so the host writes the page's unload line.
void log_window_unload();

}  // namespace varlune::shell
