// The GET with libsoup 3's blocking API. WebKitGTK has libsoup loaded in the
// process already; TLS comes from glib-networking, which GIO loads on the
// first https:// connection. Each call has its own session and its own
// thread-default main context, so it runs on any thread and never touches
// the program's main loop.
#include "platform/http_fetch.hpp"

#include "build_settings.hpp"
#include "platform/linux/http_hops.hpp"

#include <libsoup/soup.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace varlune::platform {
namespace {

constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(30);
// A read or write that waits this long without a byte fails; there is no
// overall limit, installers may be large.
constexpr unsigned STALL_SECONDS = 60;
constexpr std::size_t READ_SIZE = 64 * 1024;

template <typename T>
struct ObjectDeleter {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectDeleter<T>>;

// A session is aborted before it goes, however the GET ends: its connections
// close now, while this call's main context is still the thread's default.
struct SessionDeleter {
    void operator()(SoupSession* session) const {
        soup_session_abort(session);
        g_object_unref(session);
    }
};
using Session = std::unique_ptr<SoupSession, SessionDeleter>;

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

// A main context of this call's own, the thread's default while it lives:
// libsoup attaches its sources to it instead of the program's.
class OwnContext {
public:
    OwnContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    ~OwnContext() {
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

private:
    GMainContext* m_context;
};

// Cancels a hop whose connection (TCP and TLS) is not made in time. The I/O
// timeout of the session covers the stalls after it.
class ConnectWatch {
public:
    explicit ConnectWatch(GCancellable* cancellable) : m_cancellable(cancellable) {
        m_thread = std::thread([this] { run(); });
    }
    ~ConnectWatch() {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    ConnectWatch(const ConnectWatch&) = delete;
    ConnectWatch& operator=(const ConnectWatch&) = delete;

    void arm() {
        {
            std::lock_guard lock(m_mutex);
            m_deadline = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
            m_armed = true;
        }
        m_changed.notify_one();
    }
    void disarm() {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }
    bool fired() {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        while (!m_ending) {
            if (!m_armed) {
                m_changed.wait(lock);
            } else if (m_changed.wait_until(lock, m_deadline) == std::cv_status::timeout && m_armed &&
                       std::chrono::steady_clock::now() >= m_deadline) {
                m_armed = false;
                m_fired = true;
                g_cancellable_cancel(m_cancellable);
            }
        }
    }

    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
    bool m_fired = false;
    bool m_ending = false;
    std::thread m_thread;
};

void on_network_event(SoupMessage* /*message*/, GSocketClientEvent event, GIOStream* /*connection*/, gpointer watch) {
    if (event == G_SOCKET_CLIENT_COMPLETE) {
        static_cast<ConnectWatch*>(watch)->disarm();
    }
}

// Ends a response without reading the rest of its body (an error page, a
// redirect's note, a body past the limit): libsoup closes the connection
// instead of draining it (the tests serve endless bodies to check this).
void drop_body(GInputStream* stream) { g_input_stream_close(stream, nullptr, nullptr); }

bool is_redirect(guint status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string failure_text(const GError* error, ConnectWatch& watch) {
    if (watch.fired()) {
        return fmt::format("no connection within {} s", CONNECT_TIMEOUT.count());
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        return fmt::format("no data for {} s", STALL_SECONDS);
    }
    return error->message;
}

void add_headers(SoupMessage* message, const std::vector<std::string>& headers) {
    SoupMessageHeaders* request = soup_message_get_request_headers(message);
    for (const auto& header : headers) {
        const auto colon = header.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = header.substr(0, colon);
        const auto start = header.find_first_not_of(" \t", colon + 1);
        std::string value = start == std::string::npos ? std::string() : header.substr(start);
        soup_message_headers_append(request, name.c_str(), value.c_str());
    }
}

// Reads a 2xx body to its end, delivering it piece by piece.
std::expected<FetchResult, std::string> read_body(GInputStream* stream, SoupMessage* message, guint status,
                                                  const FetchOptions& options, const FetchCallbacks& callbacks,
                                                  GCancellable* cancellable, ConnectWatch& watch) {
    FetchResult result;
    result.status = static_cast<long>(status);
    bool started = false;
    const auto start = [&] {
        if (started) {
            return;
        }
        started = true;
        SoupMessageHeaders* headers = soup_message_get_response_headers(message);
        std::optional<std::uint64_t> length;
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
            length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
        }
        if (callbacks.started) {
            callbacks.started(length);
        }
    };
    std::array<std::uint8_t, READ_SIZE> buffer{};
    for (;;) {
        GError* raw = nullptr;
        const gssize count = g_input_stream_read(stream, buffer.data(), buffer.size(), cancellable, &raw);
        Error error(raw);
        if (count < 0) {
            drop_body(stream);
            return std::unexpected(failure_text(error.get(), watch));
        }
        if (count == 0) {
            break;
        }
        const auto length = static_cast<std::size_t>(count);
        start();
        if (result.body.size() + length > options.max_bytes) {
            drop_body(stream);
            return std::unexpected(fmt::format("the answer is larger than {} bytes", options.max_bytes));
        }
        result.body.insert(result.body.end(), buffer.data(), buffer.data() + length);
        if (callbacks.piece) {
            callbacks.piece(std::span<const std::uint8_t>(buffer.data(), length));
        }
    }
    g_input_stream_close(stream, cancellable, nullptr);
    start();
    return result;
}

}  // namespace

std::expected<FetchResult, std::string> http_get(const std::string& url, const FetchOptions& options,
                                                 const FetchCallbacks& callbacks) {
    auto hop = http_hops::first_hop(url, options.https_only);
    if (!hop) {
        return std::unexpected(hop.error());
    }
    OwnContext context;
    const std::string agent = fmt::format("Varlune Logger/{}", settings::APP_VERSION);
    Session session(soup_session_new_with_options("timeout", STALL_SECONDS, "user-agent", agent.c_str(), nullptr));
    // The bytes exactly as served (a signature covers them): no
    // Accept-Encoding, no decoding.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    Object<GCancellable> cancellable(g_cancellable_new());
    ConnectWatch watch(cancellable.get());

    for (int redirects = 0;; ++redirects) {
        Object<SoupMessage> message(soup_message_new("GET", hop->c_str()));
        if (!message) {
            return std::unexpected(std::string("the address is not valid"));
        }
        // Redirects are followed here so that every hop's address is checked.
        soup_message_add_flags(message.get(),
                               static_cast<SoupMessageFlags>(SOUP_MESSAGE_NO_REDIRECT | SOUP_MESSAGE_NEW_CONNECTION));
        add_headers(message.get(), options.headers);
        g_signal_connect(message.get(), "network-event", G_CALLBACK(on_network_event), &watch);

        watch.arm();
        GError* raw = nullptr;
        Object<GInputStream> stream(soup_session_send(session.get(), message.get(), cancellable.get(), &raw));
        watch.disarm();
        Error error(raw);
        if (!stream) {
            return std::unexpected(failure_text(error.get(), watch));
        }
        const guint status = soup_message_get_status(message.get());
        if (status >= 200 && status <= 299) {
            return read_body(stream.get(), message.get(), status, options, callbacks, cancellable.get(), watch);
        }
        drop_body(stream.get());
        const char* location =
            soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
        if (!is_redirect(status) || location == nullptr) {
            return FetchResult{static_cast<long>(status), {}};
        }
        if (redirects == http_hops::MAX_REDIRECTS) {
            return std::unexpected(fmt::format("more than {} redirects", http_hops::MAX_REDIRECTS));
        }
        hop = http_hops::next_hop(*hop, location, options.https_only);
        if (!hop) {
            return std::unexpected(hop.error());
        }
    }
}

}  // namespace varlune::platform
