// Real sign-in attempts over loopback: the command opens its server, a test
// opener records the address it was asked to show, and an HTTP client plays
// the browser that comes back with the callback.
#include "google_auth/google_login.hpp"
#include "google_auth/callback_query.hpp"
#include "google_auth/callback_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <vector>

namespace varlune::google_auth {
namespace {

constexpr std::string_view AUTH_URL = "http://127.0.0.1:8787/desktop-auth";

struct Event {
    std::string name;
    Json payload;
    // Whether the attempt's port still took connections when the page was
    // told (it must not: the answer is written and the server stopped first).
    bool port_open = false;
};

bool port_accepts(int port);

// An application handle that records opened addresses and emitted events.
class RecordingApp : public AppHandle {
public:
    std::filesystem::path resource_dir() const override { return {}; }

    void emit(const std::string& event, const Json& payload) override {
        const bool open = m_watch_port != 0 && port_accepts(m_watch_port);
        std::lock_guard lock(m_mutex);
        m_events.push_back({event, payload, open});
        m_changed.notify_all();
    }

    void watch_port(int port) { m_watch_port = port; }

    std::expected<void, std::string> open_url(const std::string& url) override {
        std::lock_guard lock(m_mutex);
        m_urls.push_back(url);
        if (!m_open_error.empty()) {
            return std::unexpected(m_open_error);
        }
        return {};
    }

    void fail_open_with(std::string text) { m_open_error = std::move(text); }

    std::vector<std::string> urls() {
        std::lock_guard lock(m_mutex);
        return m_urls;
    }

    // Waits (generously) until `count` events have arrived.
    std::vector<Event> wait_events(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_urls;
    std::vector<Event> m_events;
    std::string m_open_error;
    std::atomic<int> m_watch_port{0};
};

struct Opened {
    int port;
    std::string state;
};

// Reads port and state from the address the command opened.
Opened parse_opened(const std::string& url) {
    static const std::regex FORM(R"(^http://127\.0\.0\.1:8787/desktop-auth\?port=(\d+)&state=([0-9a-f-]{36})$)");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(url, match, FORM)) << url;
    if (match.empty()) {
        return {0, {}};
    }
    return {std::stoi(match[1]), match[2]};
}

Opened start_attempt(RecordingApp& app) {
    auto started = start_google_login(app, AUTH_URL);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    return parse_opened(app.urls().back());
}

bool port_accepts(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(2));
    return static_cast<bool>(client.Get("/"));
}

struct CallbackCase {
    const char* name;
    std::string method;
    // "{state}" is replaced with the attempt's state.
    std::string target;
    std::string page_title;
    std::string page_message;
    std::string event;
    Json payload;
};

std::string with_state(std::string target, const std::string& state) {
    const auto at = target.find("{state}");
    if (at != std::string::npos) {
        target.replace(at, 7, state);
    }
    return target;
}

TEST(GoogleLogin, AnswersTheOneCallbackAndTellsThePage) {
    const std::string listo = "Ya podés volver a Varlune Logger. Podés cerrar esta pestaña.";
    const std::string invalid = "Login inválido (verificación de seguridad fallida). Volvé a intentarlo desde Desktop.";
    const std::string no_token = "No se recibió un token válido. Volvé a intentarlo desde Desktop.";
    const Json state_error = "El callback de login no superó la verificación de seguridad (state).";
    const Json token_error = "No se recibió un token de Google válido.";
    const CallbackCase cases[] = {
        {"both tokens", "GET", "/?state={state}&idToken=eyJ.a%2Bb.c&accessToken=ya29+x", "Listo", listo,
         "google-auth-result", Json{{"idToken", "eyJ.a+b.c"}, {"accessToken", "ya29 x"}}},
        {"no accessToken key gives null", "GET", "/cb?idToken=tok&state={state}", "Listo", listo, "google-auth-result",
         Json{{"idToken", "tok"}, {"accessToken", nullptr}}},
        {"accessToken= gives empty text", "GET", "/?state={state}&idToken=tok&accessToken=", "Listo", listo,
         "google-auth-result", Json{{"idToken", "tok"}, {"accessToken", ""}}},
        {"any method counts", "POST", "/x?state={state}&idToken=tok", "Listo", listo, "google-auth-result",
         Json{{"idToken", "tok"}, {"accessToken", nullptr}}},
        {"wrong state refused with tokens", "GET", "/?state=00000000-0000-4000-8000-000000000000&idToken=tok", "Error",
         invalid, "google-auth-error", state_error},
        {"state with one more byte refused", "GET", "/?state={state}%20&idToken=tok", "Error", invalid,
         "google-auth-error", state_error},
        {"missing state", "GET", "/?idToken=tok&accessToken=a", "Error", invalid, "google-auth-error", state_error},
        {"stray icon request first", "GET", "/favicon.ico", "Error", invalid, "google-auth-error", state_error},
        {"missing idToken", "GET", "/?state={state}&accessToken=a", "Error", no_token, "google-auth-error",
         token_error},
        {"empty idToken", "GET", "/?state={state}&idToken=", "Error", no_token, "google-auth-error", token_error},
        {"idToken key in other case", "GET", "/?state={state}&IdToken=tok", "Error", no_token, "google-auth-error",
         token_error},
        {"idToken key percent-encoded", "GET", "/?state={state}&id%54oken=tok", "Error", no_token, "google-auth-error",
         token_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingApp app;
        const Opened opened = start_attempt(app);
        ASSERT_GT(opened.port, 0);
        app.watch_port(opened.port);

        httplib::Client browser("127.0.0.1", opened.port);
        browser.set_url_encode(false);  // send the target exactly as written
        const std::string target = with_state(c.target, opened.state);
        auto answer = c.method == "POST" ? browser.Post(target, "", "text/plain") : browser.Get(target);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value_count("Content-Type"), 1u);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(answer->body, auth_page_body(c.page_title, c.page_message));

        const auto events = app.wait_events(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, c.event);
        EXPECT_EQ(events[0].payload, c.payload);
        EXPECT_FALSE(events[0].port_open);
        if (c.event == "google-auth-result") {
            // Members in the order the page's type declares them.
            EXPECT_EQ(events[0].payload.begin().key(), "idToken");
        }
        // One request per attempt: the server is gone once the page is told.
        EXPECT_FALSE(port_accepts(opened.port));
        EXPECT_EQ(app.wait_events(1).size(), 1u);
    }
}

TEST(GoogleLogin, EachAttemptHasItsOwnPortAndState) {
    RecordingApp app;
    const Opened first = start_attempt(app);
    const Opened second = start_attempt(app);
    ASSERT_GT(first.port, 0);
    ASSERT_GT(second.port, 0);
    EXPECT_NE(first.port, second.port);
    EXPECT_NE(first.state, second.state);

    // The first attempt's state sent to the second port is refused there...
    httplib::Client to_second("127.0.0.1", second.port);
    auto refused = to_second.Get("/?state=" + first.state + "&idToken=t1");
    ASSERT_TRUE(refused);
    auto events = app.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "google-auth-error");

    // ...and the first attempt still waits and takes its own callback.
    httplib::Client to_first("127.0.0.1", first.port);
    auto accepted = to_first.Get("/?state=" + first.state + "&idToken=t1");
    ASSERT_TRUE(accepted);
    events = app.wait_events(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "google-auth-result");
    EXPECT_EQ(events[1].payload["idToken"], "t1");
}

TEST(GoogleLogin, BrowserThatCannotOpenFailsTheCommandAndFreesThePort) {
    RecordingApp app;
    app.fail_open_with("no hay navegador");
    auto started = start_google_login(app, AUTH_URL);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "No se pudo abrir el navegador: no hay navegador");
    const Opened opened = parse_opened(app.urls().back());
    EXPECT_FALSE(port_accepts(opened.port));
    EXPECT_TRUE(app.wait_events(0).empty());
}

TEST(GoogleLogin, NoRequestInTimeEndsWithTheTimeoutMessage) {
    RecordingApp app;
    auto server = CallbackServer::start();
    ASSERT_TRUE(server.has_value());
    const int port = (*server)->port();
    await_google_callback(**server, new_state(), app, std::chrono::milliseconds(50));
    const auto events = app.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "google-auth-error");
    EXPECT_EQ(events[0].payload, "Tiempo de espera agotado esperando el login de Google.");
    EXPECT_FALSE(port_accepts(port));
}

TEST(GoogleLogin, StateIsARandomVersion4Uuid) {
    static const std::regex FORM("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const std::string a = new_state();
    const std::string b = new_state();
    EXPECT_TRUE(std::regex_match(a, FORM)) << a;
    EXPECT_TRUE(std::regex_match(b, FORM)) << b;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace varlune::google_auth
