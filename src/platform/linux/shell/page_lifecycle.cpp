/*
 * Connects three signals of a web view to handlers that share one PageLifecycle as their only
 * state. The context menu loses every action that reloads or leaves the page, unless automation is
 * on. Each committed load after the first calls on_loaded_again. A terminated web process either
 * lets a close under way finish, or reloads the page at most three times within one sixty-second
 * window.
 */
#include "platform/linux/shell/page_lifecycle.hpp"

#include "common/log.hpp"

namespace varlune::shell {
namespace {

// A web process that crashes at every load is not restarted forever.
constexpr int MAX_CRASH_RELOADS = 3;
// g_get_monotonic_time counts microseconds, so this is sixty seconds in the same unit.
constexpr gint64 CRASH_RELOAD_WINDOW = 60 * G_TIME_SPAN_SECOND;

bool leaves_the_page(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return true;
    default: return false;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer user_data) {
    auto* lifecycle = static_cast<PageLifecycle*>(user_data);
    if (lifecycle->automation) {
        return FALSE;
    }
    // Reloading would restart the page's work half-way (CAT, a save under
    // way); the other actions would leave the app's page.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        if (leaves_the_page(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    // Returning TRUE keeps WebKit from showing the menu, so a menu emptied by the removals never
    // pops up as a blank box.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
    auto* lifecycle = static_cast<PageLifecycle*>(user_data);
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    // The first commit is the initial load. The second and every later one count as loading again:
    // commits 1 calls nothing, commits 2 calls the hook.
    if (++lifecycle->commits > 1) {
        VLOG_WARN(log::TARGET_HOST, "La página se cargó de nuevo; se cierra la sesión CAT");
        if (lifecycle->on_loaded_again) {
            lifecycle->on_loaded_again();
        }
    }
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "falló";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "superó su límite de memoria";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "fue terminado por la aplicación";
    }
    return "terminó";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer user_data) {
    auto* lifecycle = static_cast<PageLifecycle*>(user_data);
    // When a close is under way, finish_close ends it and no reload is tried.
    if (lifecycle->finish_close && lifecycle->finish_close()) {
        VLOG_ERROR(log::TARGET_HOST, "El proceso web de la página {} durante el cierre; se cierra la ventana",
                   termination_text(reason));
        return;
    }
    const gint64 now = g_get_monotonic_time();
    // A crash more than sixty seconds after the window began starts a new window with a zero
    // count. The first crash always starts a window, since crash_reloads_since begins at zero.
    // Example: crashes at 0 s, 10 s and 20 s reload; a fourth at 30 s makes the count 4 and is not
    // reloaded; a crash at 70 s starts over.
    if (now - lifecycle->crash_reloads_since > CRASH_RELOAD_WINDOW) {
        lifecycle->crash_reloads_since = now;
        lifecycle->crash_reloads = 0;
    }
    // A termination by the API never reloads and, by the short-circuit, leaves the crash count
    // unchanged.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || ++lifecycle->crash_reloads > MAX_CRASH_RELOADS) {
        VLOG_ERROR(log::TARGET_HOST, "El proceso web de la página {}; no se recarga", termination_text(reason));
        return;
    }
    // The signed-in session lives in the web site data (IndexedDB), which
    // the new web process reads again.
    VLOG_ERROR(log::TARGET_HOST, "El proceso web de la página {}; se recarga la página", termination_text(reason));
    webkit_web_view_reload(view);
}

}  // namespace

// The handlers get a raw pointer to `lifecycle` and are never disconnected, which is why it must
// outlive the view.
void watch_page_lifecycle(WebKitWebView* view, PageLifecycle& lifecycle) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &lifecycle);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &lifecycle);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &lifecycle);
}

void log_window_unload() { VLOG_INFO(log::TARGET_HOST, "Cierre de aplicación (ventana)"); }

}  // namespace varlune::shell
