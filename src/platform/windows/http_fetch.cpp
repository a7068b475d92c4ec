// The GET with libcurl (built with Schannel, Windows' own TLS).
#include "platform/http_fetch.hpp"

#include "build_settings.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace varlune::platform {
namespace {

// curl_global_init must run before any easy handle is made; call_once makes threads that fetch at
// the same moment wait for a single initialisation.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-request state that on_write reaches through CURLOPT_WRITEDATA. It lives on http_get's stack
// and points at the caller's options and callbacks, so it is valid only while curl_easy_perform
// runs.
struct Transfer {
    CURL* curl = nullptr;
    const FetchOptions* options = nullptr;
    const FetchCallbacks* callbacks = nullptr;
    FetchResult result;
    bool started = false;
    bool refused_status = false;
    bool too_large = false;

    // Calls callbacks->started once, with the Content-Length when curl knows it (curl gives -1
    // when it does not, which becomes nullopt).
    void start() {
        if (started) {
            return;
        }
        started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (callbacks->started) {
            callbacks->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                           : std::nullopt);
        }
    }
};

// Returning anything other than `length` makes curl abort with a write error; refused_status and
// too_large tell http_get which of the two reasons it was.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!t.started) {
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        // Checked before the first piece only: a 404 with an HTML body sets refused_status, so the
        // caller gets status 404 with an empty body instead of an error.
        if (status < 200 || status > 299) {
            t.result.status = status;
            t.refused_status = true;
            return 0;  // aborts the transfer: an error body is not the file
        }
        t.start();
    }
    // With max_bytes 1000, 900 bytes kept and a 200-byte piece, the transfer is aborted and
    // reported as an error, not as a partial body.
    if (t.result.body.size() + length > t.options->max_bytes) {
        t.too_large = true;
        return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    t.result.body.insert(t.result.body.end(), bytes, bytes + length);
    if (t.callbacks->piece) {
        t.callbacks->piece(std::span<const std::uint8_t>(bytes, length));
    }
    return length;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::expected<FetchResult, std::string> http_get(const std::string& url, const FetchOptions& options,
                                                 const FetchCallbacks& callbacks) {
    global_init_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        return std::unexpected(std::string("could not create an HTTP transfer"));
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& header : options.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        if (grown == nullptr) {
            return std::unexpected(std::string("could not build the request headers"));
        }
        // curl_slist_append returns the list's head, usually the same pointer; releasing first
        // keeps reset from freeing the list that `grown` still is.
        headers.release();
        headers.reset(grown);
    }
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.options = &options;
    transfer.callbacks = &callbacks;
    const char* protocols = options.https_only ? "https" : "http,https";
    const std::string agent = fmt::format("Varlune Logger/{}", settings::APP_VERSION);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The same protocol set also limits redirects, so https_only cannot be escaped through a
    // Location header.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // libcurl then uses no signals for its timeouts, which a program with several threads needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that moves less than one byte a second for a minute has
    // broken off; there is no overall limit, installers may be large.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(c);
    // Checked before `code`: both abort paths make curl_easy_perform return a write error, whose
    // generic text would hide the reason.
    if (transfer.refused_status) {
        return FetchResult{transfer.result.status, {}};
    }
    if (transfer.too_large) {
        return std::unexpected(fmt::format("the answer is larger than {} bytes", options.max_bytes));
    }
    if (code != CURLE_OK) {
        return std::unexpected(std::string(curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    transfer.result.status = status;
    if (status < 200 || status > 299) {
        // No body arrived, so on_write did not see the status.
        transfer.result.body.clear();
        return transfer.result;
    }
    // A 2xx answer with an empty body never reached on_write, so `started` is reported here.
    transfer.start();
    return std::move(transfer.result);
}

}  // namespace varlune::platform
