/* The floor for the start-up benchmark: the least a GTK 3 + WebKitGTK 4.1
 * program does to show a page. One window, one web view, a tiny inline page
 * that sets the same ready marker as the real page (data-app-ready="true" on
 * <html>). Like the real host it accepts --automation so that WebDriver can
 * start it and both programs are measured the same way; it also prints
 * "minimal-host: ready" on stdout when the page's load has finished.
 *
 * The window has the app's size (scripts/bench passes it from the host's
 * settings), so both programs draw and keep the same number of pixels.
 *
 *   cc -DWINDOW_WIDTH=1180 -DWINDOW_HEIGHT=840 minimal_host.c \
 *      $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1) */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

#ifndef WINDOW_WIDTH
#error "build with -DWINDOW_WIDTH and -DWINDOW_HEIGHT (the app's window size)"
#endif

static const char PAGE[] =
    "<!doctype html><html><head><meta charset=utf-8><title>minimal</title></head>"
    "<body><p>minimal host</p>"
    "<script>document.documentElement.dataset.appReady = 'true';</script>"
    "</body></html>";

static WebKitWebView* create_view_for_session(WebKitAutomationSession* session, gpointer view) {
    (void)session;
    return WEBKIT_WEB_VIEW(view);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer view) {
    (void)context;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "varlune-minimal-host");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(create_view_for_session), view);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event == WEBKIT_LOAD_FINISHED) {
        printf("minimal-host: ready\n");
        fflush(stdout);
    }
}

/* A WebDriver session's end closes the view; the window goes with it. */
static void on_view_close(WebKitWebView* view, gpointer window) {
    (void)view;
    gtk_widget_destroy(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
    gboolean automation = argc > 1 && strcmp(argv[1], "--automation") == 0;
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automation, NULL));
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    gtk_window_set_default_size(GTK_WINDOW(window), WINDOW_WIDTH, WINDOW_HEIGHT);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, PAGE, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
