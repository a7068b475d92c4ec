// WebKitGTK's download signals, turned into files in the download folder.
#include "platform/linux/shell/downloads.hpp"

#include "common/log.hpp"
#include "platform/download_file.hpp"
#include "platform/folders.hpp"

#include <webkit2/webkit2.h>

#include <cstring>
#include <filesystem>

namespace varlune::shell {
namespace {

// is_page_download accepts a URI only if it starts with this prefix, which marks blob URLs made by
// the page on the app's own origin; strncmp limited to the prefix length makes this a prefix test.
constexpr const char* PAGE_BLOB_PREFIX = "blob:app://localhost/";
// Key that attaches each download's DownloadState to its WebKitDownload; every signal handler
// finds its state through it.
constexpr const char* STATE_KEY = "varlune-download";
constexpr const char* FALLBACK_NAME = "descarga";

// Owned by the WebKitDownload through g_object_set_data_full and deleted with it. `report` points
// at the callback kept on the web context.
struct DownloadState {
    DownloadReport* report = nullptr;
    // The cleaned name, kept so that failure reports and logs have a name even when no file was
    // ever made.
    std::string offered;
    std::filesystem::path path;  // the file made for this download, empty until then
    std::string error;           // the first reason it failed
    bool failed = false;
};

DownloadState* state_of(WebKitDownload* download) {
    return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), STATE_KEY));
}

// Returning TRUE tells WebKit the destination is settled. On a creation failure, the reason is
// stored before cancelling, so that on_failed keeps it instead of the cancellation's message.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    DownloadState* st = state_of(download);
    st->offered = platform::safe_file_name(suggested != nullptr ? suggested : "", FALLBACK_NAME);
    auto created = platform::create_new_file(platform::download_dir(), st->offered);
    if (!created) {
        st->error = created.error();
        webkit_download_cancel(download);
        return TRUE;
    }
    st->path = *created;
    // The destination is the empty file just made for this download, which
    // reserved the name; WebKit replaces it with the finished file.
    webkit_download_set_allow_overwrite(download, TRUE);
    gchar* uri = g_filename_to_uri(st->path.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

// Keeps only the first reason, so an error stored by on_decide_destination is not replaced.
void on_failed(WebKitDownload* download, GError* error, gpointer) {
    DownloadState* st = state_of(download);
    st->failed = true;
    if (st->error.empty()) {
        st->error = error != nullptr && error->message != nullptr ? error->message : "error desconocido";
    }
}

// Also runs after a failure. A failed download has its reserved empty file removed and is reported
// as {name, error}; a saved one is reported with its name, path and folder.
void on_finished(WebKitDownload* download, gpointer) {
    DownloadState* st = state_of(download);
    if (st->failed) {
        if (!st->path.empty()) {
            std::error_code ignored;
            std::filesystem::remove(st->path, ignored);
        }
        VLOG_WARN(log::TARGET_HOST, "No se pudo guardar la descarga {}: {}", st->offered, st->error);
        (*st->report)(Json{{"name", st->offered}, {"error", st->error}});
        return;
    }
    VLOG_INFO(log::TARGET_HOST, "Descarga guardada: {}", st->path.filename().string());
    (*st->report)(Json{{"name", st->path.filename().string()},
                       {"path", st->path.string()},
                       {"folder", st->path.parent_path().string()}});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer user_data) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (!is_page_download(uri)) {
        // Only the page's own files are saved; nothing else may write into
        // the user's folders.
        VLOG_WARN(log::TARGET_HOST, "Descarga rechazada: {}", uri != nullptr ? uri : "");
        webkit_download_cancel(download);
        return;
    }
    // The state is attached before any handler is connected, so state_of never finds it missing in
    // them.
    auto* st = new DownloadState;
    st->report = static_cast<DownloadReport*>(user_data);
    g_object_set_data_full(G_OBJECT(download), STATE_KEY, st,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

// A null URI counts as not the page's own.
bool is_page_download(const char* uri) {
    return uri != nullptr && std::strncmp(uri, PAGE_BLOB_PREFIX, std::strlen(PAGE_BLOB_PREFIX)) == 0;
}

// The report is moved onto the heap and owned by the context, so the pointer every DownloadState
// holds stays valid as long as the context lives.
void handle_downloads(WebKitWebContext* context, DownloadReport report) {
    auto* kept = new DownloadReport(std::move(report));
    g_object_set_data_full(G_OBJECT(context), "varlune-download-report", kept,
                           [](gpointer p) { delete static_cast<DownloadReport*>(p); });
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), kept);
}

}  // namespace varlune::shell
