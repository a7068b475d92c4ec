#include "platform/window_shell.hpp"

#include "build_settings.hpp"
#include "common/event_batch.hpp"
#include "common/host_events.hpp"
#include "common/log.hpp"
#include "common/reply_writer.hpp"
#include "platform/linux/shell/bridge_script.hpp"
#include "platform/linux/shell/downloads.hpp"
#include "platform/linux/shell/page_lifecycle.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>
#include <malloc.h>

#include <atomic>

namespace varlune::shell {

namespace {

constexpr const char* APP_ORIGIN = "app://localhost/";
// A close request the page has not finished by then closes the window anyway:
// its own close work gives up after 3 s, and a session's logout sends no
// second signal.
constexpr guint CLOSE_DEADLINE_SECONDS = 5;

// Whether the main loop runs: work posted before it starts waits for it,
// work posted after it ended is dropped (nothing may touch GTK or WebKit
// then, least of all from another thread).
std::atomic<bool> g_main_loop_ended{false};

gboolean run_posted(gpointer data) {
    if (!g_main_loop_ended.load()) {
        auto* work = static_cast<std::function<void()>*>(data);
        (*work)();
    }
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
    if (g_main_loop_ended.load()) {
        return;
    }
    // Always queued on the main context, never run on the caller's thread
    // (g_main_context_invoke would run it right here on a thread that can
    // acquire the context, which any thread can once the loop has ended).
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), free_posted);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

struct WindowShell::Impl {
    ShellOptions options;
    std::function<void(RunEvent)> on_run_event;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;

    std::atomic<bool> close_handler{false};
    bool close_pending = false;  // main thread only
    guint close_deadline = 0;    // main thread only: armed by the first close request
    std::atomic<bool> restart{false};
    bool exit_requested = false;
    PageLifecycle lifecycle;
    EventBatch events;

    // Main thread: destroys the window once; the destroy handler raises the
    // exit request.
    void destroy() {
        if (window != nullptr) {
            GtkWidget* w = window;
            gtk_widget_destroy(w);
        }
    }
    // Main thread: the user (or WebDriver) asked to close the window.
    bool deliver_close_request() {
        if (!close_handler.load() || close_pending) {
            // No page handler, or the page did not answer the first request:
            // close now so the operator is never stuck with an open window.
            return false;
        }
        close_pending = true;
        arm_close_deadline();
        emit_on_main(std::string(events::WINDOW_CLOSE_REQUESTED), Json(nullptr));
        return true;
    }
    // Main thread: a close is under way (requested, the window still there).
    bool closing() const { return close_deadline != 0; }
    void arm_close_deadline() {
        if (close_deadline != 0) {
            return;
        }
        close_deadline = g_timeout_add_seconds(
            CLOSE_DEADLINE_SECONDS,
            [](gpointer data) -> gboolean {
                // The window is still there: its destroy removes this timer.
                auto* self = static_cast<Impl*>(data);
                self->close_deadline = 0;
                VLOG_WARN(log::TARGET_HOST, "La página no terminó el cierre en {} s; se cierra la ventana",
                          CLOSE_DEADLINE_SECONDS);
                self->destroy();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    void emit_on_main(const std::string& event, const Json& payload) { evaluate(event_call_script(event, payload)); }
    // Main thread: every event other threads emitted since the last turn, in
    // one evaluation.
    void emit_batch_on_main() { evaluate(events.take_script()); }
    void evaluate(const std::string& script) {
        if (view == nullptr || script.empty()) {
            return;
        }
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
};

namespace {

// --- app:// scheme: the app's page and its requests ------------------------

// "app://localhost/" or "app://localhost/index.html", with a query or a
// fragment at most.
bool is_app_page(const char* uri) {
    if (!g_str_has_prefix(uri, APP_ORIGIN)) {
        return false;
    }
    std::string_view rest(uri + std::char_traits<char>::length(APP_ORIGIN));
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() || rest == "index.html";
}

// Finishes a request with an error instead of a response.
void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Finishes a request with `bytes` as the response's body.
void respond(WebKitURISchemeRequest* request, std::string bytes, const char* content_type) {
    auto* body = new std::string(std::move(bytes));
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "varlune-bytes", body,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// --- app:// scheme: the bridge's calls ------------------------------------

// The page's calls arrive as POST requests to this path of the app's own
// origin, {command, args} as the JSON body; the answer is the response's body.
// A scheme request carries its body and answer as bytes, so the host needs no
// JavaScript engine of its own (a script message arrives as a JavaScript
// value, which costs the host a JavaScriptCore heap).
constexpr const char* BRIDGE_PATH = "/.bridge";

// Only the app's own page, in this view, may call. WebKit sends no Origin
// on the app's own scheme, but every request carries the requesting
// document's address as its Referer, which no script can set: a POST from a
// document of any other origin (a simple cross-origin request needs no
// permission to be sent) is refused before it reaches the host.
bool is_page_call(WebKitURISchemeRequest* request, const WindowShell::Impl& impl) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* referer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    return webkit_uri_scheme_request_get_web_view(request) == impl.view && g_strcmp0(method, "POST") == 0 &&
           referer != nullptr && is_app_page(referer);
}

std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) {
        return body;
    }
    // The body is already in this process's memory: reading never blocks.
    char chunk[16384];
    gsize read = 0;
    while (g_input_stream_read_all(stream, chunk, sizeof chunk, &read, nullptr, nullptr) && read > 0) {
        body.append(chunk, read);
    }
    g_object_unref(stream);
    return body;
}

// Main thread: `answer` is the whole answer's text, already written.
void answer_call(WebKitURISchemeRequest* request, std::string answer) {
    respond(request, std::move(answer), "application/json; charset=utf-8");
    g_object_unref(request);
}

// An answer at least this big hands the memory freed with its value back to
// the system.
constexpr std::size_t BIG_ANSWER_BYTES = 1024 * 1024;

void serve_call(WebKitURISchemeRequest* request, WindowShell::Impl& impl) {
    if (!is_page_call(request, impl)) {
        VLOG_WARN(log::TARGET_HOST, "Llamada al anfitrión rechazada: no viene de la página de la aplicación");
        fail_request(request, G_IO_ERROR_PERMISSION_DENIED, "llamada no permitida");
        return;
    }
    g_object_ref(request);
    impl.options.page_call(read_body(request), [request](PageCallResult result) {
        // Replies come from the command thread or the pool; WebKit wants them
        // on the main thread. The answer's text is written here, and the
        // value freed here, so that a big answer (the rows of a 10 000-QSO
        // activation, ~6 MB) does not hold the window's thread for the
        // writing: only the finished text goes to the main thread.
        std::string answer = write_answer(result ? write_value_reply(*result) : write_error_reply(result.error()));
        const bool big = answer.size() >= BIG_ANSWER_BYTES;
        post_to_main([request, answer = std::move(answer)]() mutable { answer_call(request, std::move(answer)); });
        if (big) {
            // The allocator keeps the pages freed with a big value for reuse
            // (~18 MiB after the rows of a 10 000-QSO activation); they go
            // back to the system here, off the window's thread (~10 ms).
            result = PageCallResult{};
            malloc_trim(0);
        }
    });
}

// --- app:// scheme: every request (the page's files, the bridge's calls) --

void serve_app_request(WebKitURISchemeRequest* request, gpointer user_data) {
    auto* impl = static_cast<WindowShell::Impl*>(user_data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (g_strcmp0(path, BRIDGE_PATH) == 0) {
        serve_call(request, *impl);
        return;
    }
    auto asset = impl->options.page_file(path != nullptr ? path : "/");
    if (!asset) {
        fail_request(request, G_IO_ERROR_NOT_FOUND, "asset no encontrado");
        return;
    }
    respond(request, std::move(asset->bytes), asset->content_type.c_str());
}

// --- navigation --------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_app_page(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_download(uri)) {
        // The page's own Blob (the ADIF export's link) is saved as a file.
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    // Any other page would get the bridge: the view never leaves the app.
    // Links meant for the browser go through the opener instead. Only the
    // app's own page is a document: an asset or another path of the app is
    // refused as a frame's document too (WebKitGTK does not say which frame
    // navigates; the page's policy, frame-src 'none', refuses frames first).
    VLOG_WARN(log::TARGET_HOST, "Navegación bloqueada fuera de la aplicación: {}", uri != nullptr ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// --- window and close --------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer user_data) {
    auto* impl = static_cast<WindowShell::Impl*>(user_data);
    return impl->deliver_close_request() ? TRUE : FALSE;
}

void on_view_close(WebKitWebView*, gpointer user_data) {
    // A WebDriver session's end closes the view: treat it like the user
    // closing the window. The driver ends the process right after this
    // signal returns, so wait here (serving the page's calls) until the page
    // has finished its close work and destroyed the window, or the close's
    // deadline destroyed it.
    auto* impl = static_cast<WindowShell::Impl*>(user_data);
    if (!impl->deliver_close_request()) {
        impl->destroy();
        return;
    }
    while (impl->window != nullptr) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

void on_window_destroy(GtkWidget*, gpointer user_data) {
    auto* impl = static_cast<WindowShell::Impl*>(user_data);
    if (impl->window != nullptr) {
        log_window_unload();
    }
    impl->window = nullptr;
    impl->view = nullptr;
    if (impl->close_deadline != 0) {
        g_source_remove(impl->close_deadline);
        impl->close_deadline = 0;
    }
    if (!impl->exit_requested) {
        impl->exit_requested = true;
        impl->on_run_event(RunEvent::ExitRequested);
    }
    gtk_main_quit();
}

gboolean on_terminate_signal(gpointer user_data) {
    // SIGTERM/SIGINT (session logout, a WebDriver session's end, Ctrl+C in a
    // terminal) close the window in order, like the user closing it. A logout
    // or a terminal signals the web process too: the close then ends when the
    // web process does, or at the close's deadline.
    auto* impl = static_cast<WindowShell::Impl*>(user_data);
    if (!impl->deliver_close_request()) {
        impl->destroy();
    }
    return G_SOURCE_CONTINUE;
}

// --- automation (local profile, WebDriver) ----------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer user_data) {
    return static_cast<WindowShell::Impl*>(user_data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "varlune-logger");
    webkit_application_info_set_version(info, settings::APP_VERSION_MAJOR, settings::APP_VERSION_MINOR,
                                        settings::APP_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), user_data);
}

}  // namespace

WindowShell::WindowShell(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

WindowShell::~WindowShell() {
    if (m_impl->window != nullptr) {
        gtk_widget_destroy(m_impl->window);
    }
}

std::expected<std::unique_ptr<WindowShell>, std::string> WindowShell::create(
    ShellOptions options, std::function<void(RunEvent)> on_run_event) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("no se pudo abrir la pantalla (¿hay un servidor gráfico?)"));
    }
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->on_run_event = std::move(on_run_event);
    Impl* raw = impl.get();

    const std::string data_dir = (impl->options.website_data_dir / "data").string();
    const std::string cache_dir = (impl->options.website_data_dir / "cache").string();
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    impl->context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_web_context_register_uri_scheme(impl->context, "app", serve_app_request, raw, nullptr);

    handle_downloads(impl->context, [raw](const Json& payload) {
        // The host hears of a saved file before the page does, so that the
        // page's next request ("Mostrar en carpeta") finds it admitted.
        if (const auto path = payload.find("path"); path != payload.end() && path->is_string()) {
            raw->options.on_file_saved(path->get<std::string>());
        }
        raw->emit_on_main(std::string(events::DOWNLOAD_FINISHED), payload);
    });

    if (impl->options.automation) {
        webkit_web_context_set_automation_allowed(impl->context, TRUE);
        g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started), raw);
    }

    impl->content = webkit_user_content_manager_new();
    const std::string script = bridge_script(write_event_payload(impl->options.os_facts));
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl->content, user_script);
    webkit_user_script_unref(user_script);
    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context,
                                              "user-content-manager", impl->content, "is-controlled-by-automation",
                                              impl->options.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* view_settings = webkit_web_view_get_settings(impl->view);
    webkit_settings_set_enable_developer_extras(view_settings, settings::IS_LOCAL_PROFILE ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
    GdkRGBA background{0.043, 0.063, 0.078, 1.0};  // the page's #0b1014, so no white flash at start
    webkit_web_view_set_background_color(impl->view, &background);
    g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(impl->view, "close", G_CALLBACK(on_view_close), raw);
    impl->lifecycle.automation = impl->options.automation;
    impl->lifecycle.on_loaded_again = impl->options.on_page_loaded_again;
    impl->lifecycle.finish_close = [raw] {
        if (!raw->closing()) {
            return false;
        }
        // After the signal: the view is not destroyed inside its own emission.
        post_to_main([raw] { raw->destroy(); });
        return true;
    };
    watch_page_lifecycle(impl->view, impl->lifecycle);

    impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(impl->window), std::string(settings::WINDOW_TITLE).c_str());
    gtk_window_set_default_size(GTK_WINDOW(impl->window), settings::WINDOW_WIDTH, settings::WINDOW_HEIGHT);
    GdkGeometry geometry{};
    geometry.min_width = settings::WINDOW_MIN_WIDTH;
    geometry.min_height = settings::WINDOW_MIN_HEIGHT;
    gtk_window_set_geometry_hints(GTK_WINDOW(impl->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_widget_set_name(impl->window, std::string(settings::WINDOW_LABEL).c_str());
    const auto icon = impl->options.resource_dir / "icons" / "128x128.png";
    gtk_window_set_icon_from_file(GTK_WINDOW(impl->window), icon.c_str(), nullptr);
    gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
    g_signal_connect(impl->window, "delete-event", G_CALLBACK(on_delete_event), raw);
    g_signal_connect(impl->window, "destroy", G_CALLBACK(on_window_destroy), raw);

    g_unix_signal_add(SIGTERM, on_terminate_signal, raw);
    g_unix_signal_add(SIGINT, on_terminate_signal, raw);

    webkit_web_view_load_uri(impl->view, APP_ORIGIN);
    gtk_widget_show_all(impl->window);
    return std::unique_ptr<WindowShell>(new WindowShell(std::move(impl)));
}

void WindowShell::run() {
    gtk_main();
    g_main_loop_ended.store(true);
    m_impl->on_run_event(RunEvent::Exit);
}

bool WindowShell::restart_requested() const { return m_impl->restart.load(); }

void WindowShell::emit(const std::string& event, const Json& payload) {
    Impl* impl = m_impl.get();
    // Events that gather before the main thread's next turn go as one script.
    if (impl->events.add(event, payload)) {
        post_to_main([impl] { impl->emit_batch_on_main(); });
    }
}

void WindowShell::destroy_window() {
    Impl* impl = m_impl.get();
    post_to_main([impl] { impl->destroy(); });
}

void WindowShell::set_close_handler(bool enabled) {
    m_impl->close_handler.store(enabled);
    Impl* impl = m_impl.get();
    post_to_main([impl] { impl->close_pending = false; });
}

void WindowShell::restart() {
    m_impl->restart.store(true);
    destroy_window();
}

}  // namespace varlune::shell
