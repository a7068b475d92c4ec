// Real sign-in attempts over loopback: the command opens its server, a test
// opener records the address it was asked to show, and an HTTP client plays
// the browser that comes back with the callback (or a stray request, or a
// connection that never sends one).
#include "google_auth/google_login.hpp"
#include "google_auth/callback_query.hpp"

#include "../support/inheriting_child.hpp"
#include "../support/test_sockets.hpp"
#include "../support/thread_faults.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace varlune::google_auth {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view AUTH_URL = "http://127.0.0.1:8787/desktop-auth";
const std::string LISTO = "Ya podés volver a Varlune Logger. Podés cerrar esta pestaña.";
const std::string INVALID = "Login inválido (verificación de seguridad fallida). Volvé a intentarlo desde Desktop.";
const std::string NO_TOKEN = "No se recibió un token válido. Volvé a intentarlo desde Desktop.";
const Json TIMEOUT_TEXT = "Tiempo de espera agotado esperando el login de Google.";

bool port_accepts(int port) { return test::connect_loopback(static_cast<std::uint16_t>(port)).valid(); }

// Whether this process can listen on the port again: no socket listens there.
bool port_bindable(int port) { return test::tcp_port_bindable(static_cast<std::uint16_t>(port)); }

struct Event {
    std::string name;
    Json payload;
    // Whether the attempt's port still took connections when the page was
    // told (it must not: the answer is written and the server stopped first).
    bool port_open = false;
    // Whether the thread that told the page was prepared for faults
    // (test::thread_prepared_for_faults).
    bool alt_stack = false;
};

// An event sink and browser that record emitted events and opened addresses.
// With a browser process, each opened address starts a child that holds a
// copy of everything this process lets children inherit until it is killed
// (test::InheritingChild), as a browser that inherited them would.
class RecordingApp : public EventSink {
public:
    void emit(const std::string& event, const Json& payload) override {
        const bool open = m_watch_port != 0 && port_accepts(m_watch_port);
        const bool alt_stack = test::thread_prepared_for_faults();
        std::lock_guard lock(m_mutex);
        m_events.push_back({event, payload, open, alt_stack});
        m_changed.notify_all();
    }

    void watch_port(int port) { m_watch_port = port; }
    void use_browser_process() { m_browser_process = true; }

    // The browser the sign-in attempts open their address with.
    google_auth::OpenUrl browser() {
        return [this](const std::string& url) { return open_url(url); };
    }

    std::expected<void, std::string> open_url(const std::string& url) {
        std::lock_guard lock(m_mutex);
        m_urls.push_back(url);
        if (!m_open_error.empty()) {
            return std::unexpected(m_open_error);
        }
        if (m_browser_process) {
            m_browsers.push_back(std::make_unique<test::InheritingChild>());
            EXPECT_TRUE(m_browsers.back()->started());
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

    std::vector<Event> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_urls;
    std::vector<Event> m_events;
    std::vector<std::unique_ptr<test::InheritingChild>> m_browsers;
    std::string m_open_error;
    bool m_browser_process = false;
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

Opened start_attempt(GoogleLogin& login, RecordingApp& app) {
    auto started = login.start();
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    return parse_opened(app.urls().back());
}

std::string with_state(std::string target, const std::string& state) {
    const auto at = target.find("{state}");
    if (at != std::string::npos) {
        target.replace(at, 7, state);
    }
    return target;
}

// Sends one request as a browser would and gives the answer.
httplib::Result browse(int port, const std::string& method, const std::string& target) {
    httplib::Client browser("127.0.0.1", port);
    browser.set_url_encode(false);  // send the target exactly as written
    browser.set_read_timeout(20, 0);
    return method == "POST" ? browser.Post(target, "", "text/plain") : browser.Get(target);
}

void expect_page(const httplib::Result& answer, std::string_view title, std::string_view message) {
    ASSERT_TRUE(answer) << "no answer: " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value_count("Content-Type"), 1u);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer->body, auth_page_body(title, message));
}

TEST(GoogleLogin, TheCallbackWithTheStateEndsTheAttemptAndTellsThePage) {
    const Json token_error = "No se recibió un token de Google válido.";
    const struct {
        const char* name;
        std::string method;
        std::string target;  // "{state}" is replaced with the attempt's state
        std::string page_title;
        std::string page_message;
        std::string event;
        Json payload;
    } cases[] = {
        {"both tokens", "GET", "/?state={state}&idToken=eyJ.a%2Bb.c&accessToken=ya29+x", "Listo", LISTO,
         "google-auth-result", Json{{"idToken", "eyJ.a+b.c"}, {"accessToken", "ya29 x"}}},
        {"no accessToken key gives null", "GET", "/cb?idToken=tok&state={state}", "Listo", LISTO, "google-auth-result",
         Json{{"idToken", "tok"}, {"accessToken", nullptr}}},
        {"accessToken= gives empty text", "GET", "/?state={state}&idToken=tok&accessToken=", "Listo", LISTO,
         "google-auth-result", Json{{"idToken", "tok"}, {"accessToken", ""}}},
        {"any method counts", "POST", "/x?state={state}&idToken=tok", "Listo", LISTO, "google-auth-result",
         Json{{"idToken", "tok"}, {"accessToken", nullptr}}},
        {"missing idToken", "GET", "/?state={state}&accessToken=a", "Error", NO_TOKEN, "google-auth-error",
         token_error},
        {"empty idToken", "GET", "/?state={state}&idToken=", "Error", NO_TOKEN, "google-auth-error", token_error},
        {"idToken key in other case", "GET", "/?state={state}&IdToken=tok", "Error", NO_TOKEN, "google-auth-error",
         token_error},
        {"idToken key percent-encoded", "GET", "/?state={state}&id%54oken=tok", "Error", NO_TOKEN, "google-auth-error",
         token_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingApp app;
        GoogleLogin login(app, app.browser(), std::string(AUTH_URL));
        const Opened opened = start_attempt(login, app);
        ASSERT_GT(opened.port, 0);
        app.watch_port(opened.port);

        expect_page(browse(opened.port, c.method, with_state(c.target, opened.state)), c.page_title, c.page_message);

        const auto events = app.wait_events(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, c.event);
        EXPECT_EQ(events[0].payload, c.payload);
        EXPECT_FALSE(events[0].port_open);
        EXPECT_TRUE(events[0].alt_stack);
        if (c.event == "google-auth-result") {
            // Members in the order the page's type declares them.
            EXPECT_EQ(events[0].payload.begin().key(), "idToken");
        }
        EXPECT_FALSE(port_accepts(opened.port));
        EXPECT_EQ(app.events().size(), 1u);
    }
}

TEST(GoogleLogin, StrayRequestsGetTheErrorPageAndTheWaitGoesOnUntilTheTimeLimit) {
    RecordingApp app;
    GoogleLogin login(app, app.browser(), std::string(AUTH_URL), 3s);
    const Opened opened = start_attempt(login, app);
    ASSERT_GT(opened.port, 0);
    const struct {
        const char* name;
        std::string method;
        std::string target;
    } strays[] = {
        {"wrong state with tokens", "GET", "/?state=00000000-0000-4000-8000-000000000000&idToken=tok"},
        {"state with one more byte", "GET", "/?state={state}%20&idToken=tok"},
        {"state in other case", "GET", "/?State={state}&idToken=tok"},
        {"missing state", "GET", "/?idToken=tok&accessToken=a"},
        {"the browser's icon request", "GET", "/favicon.ico"},
        {"a web page's form post", "POST", "/?idToken=tok"},
    };
    for (const auto& s : strays) {
        SCOPED_TRACE(s.name);
        expect_page(browse(opened.port, s.method, with_state(s.target, opened.state)), "Error", INVALID);
    }
    // Not HTTP at all: the connection is answered and closed, nothing else.
    {
        const test::TestSocket raw = test::connect_loopback(static_cast<std::uint16_t>(opened.port));
        ASSERT_TRUE(raw.valid());
        (void)test::send_all(raw, "hola\r\n\r\n");
        test::read_to_end(raw);
    }

    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(port_accepts(opened.port));
    // Only the attempt's time limit ends it.
    const auto events = app.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "google-auth-error");
    EXPECT_EQ(events[0].payload, TIMEOUT_TEXT);
    EXPECT_FALSE(port_accepts(opened.port));
}

TEST(GoogleLogin, TheRightCallbackStillWinsAfterStrayRequests) {
    RecordingApp app;
    GoogleLogin login(app, app.browser(), std::string(AUTH_URL));
    const Opened opened = start_attempt(login, app);
    expect_page(browse(opened.port, "GET", "/favicon.ico"), "Error", INVALID);
    expect_page(browse(opened.port, "GET", "/?state=" + opened.state + "&idToken=t1"), "Listo", LISTO);
    const auto events = app.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "google-auth-result");
    EXPECT_EQ(events[0].payload["idToken"], "t1");
}

TEST(GoogleLogin, IdleAndSlowConnectionsDoNotKeepTheCallbackOut) {
    RecordingApp app;
    GoogleLogin login(app, app.browser(), std::string(AUTH_URL));
    const Opened opened = start_attempt(login, app);
    // More idle connections than the server keeps, and two that send their
    // request a byte at a time and never finish it.
    const auto port = static_cast<std::uint16_t>(opened.port);
    std::vector<test::TestSocket> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(test::connect_loopback(port));
        ASSERT_TRUE(idle.back().valid());
    }
    // Stopped and joined when the test ends, also by a failed assertion.
    std::vector<std::jthread> slow;
    for (int i = 0; i < 2; ++i) {
        slow.emplace_back([connection = test::connect_loopback(port)](const std::stop_token& stop) {
            const std::string_view request = "GET /?state=x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            for (std::size_t at = 0; !stop.stop_requested(); at = (at + 1) % request.size()) {
                (void)test::send_all(connection, request.substr(at, 1));
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    std::this_thread::sleep_for(200ms);
    expect_page(browse(opened.port, "GET", "/?state=" + opened.state + "&idToken=t1"), "Listo", LISTO);
    const auto events = app.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "google-auth-result");
}

TEST(GoogleLogin, ANewAttemptSupersedesTheOneUnderWay) {
    RecordingApp app;
    GoogleLogin login(app, app.browser(), std::string(AUTH_URL), 2s);
    const Opened first = start_attempt(login, app);
    const Opened second = start_attempt(login, app);
    ASSERT_GT(first.port, 0);
    ASSERT_GT(second.port, 0);
    EXPECT_NE(first.port, second.port);
    EXPECT_NE(first.state, second.state);

    // The first attempt ended with the second's start: its port is closed
    // and its result can no longer come.
    EXPECT_FALSE(port_accepts(first.port));
    // The first attempt's state is a stray request at the second port.
    expect_page(browse(second.port, "GET", "/?state=" + first.state + "&idToken=t1"), "Error", INVALID);
    EXPECT_TRUE(app.events().empty());
    expect_page(browse(second.port, "GET", "/?state=" + second.state + "&idToken=t2"), "Listo", LISTO);
    auto events = app.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["idToken"], "t2");

    // Past both time limits, nothing more arrives (no time-out of the first).
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(app.events().size(), 1u);
}

TEST(GoogleLogin, ACancelledAttemptTellsNothing) {
    RecordingApp app;
    GoogleLogin login(app, app.browser(), std::string(AUTH_URL), 1s);
    const Opened opened = start_attempt(login, app);
    login.cancel();
    EXPECT_FALSE(port_accepts(opened.port));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(app.events().empty());
}

TEST(GoogleLogin, ThePortIsFreeWhenTheAttemptEndsWhateverTheBrowserHolds) {
    // The "browser" holds a copy of every descriptor the host had when it
    // was opened, the listening socket among them.
    const struct {
        const char* name;
        std::function<void(GoogleLogin&, const Opened&)> end;
    } endings[] = {
        {"callback answered",
         [](GoogleLogin&, const Opened& o) { browse(o.port, "GET", "/?state=" + o.state + "&idToken=t"); }},
        {"cancelled", [](GoogleLogin& login, const Opened&) { login.cancel(); }},
        {"superseded", [](GoogleLogin& login, const Opened&) { (void)login.start(); }},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        RecordingApp app;
        app.use_browser_process();
        GoogleLogin login(app, app.browser(), std::string(AUTH_URL));
        const Opened opened = start_attempt(login, app);
        ASSERT_TRUE(port_accepts(opened.port));
        e.end(login, opened);
        // The result event (if any) comes after the port is closed.
        if (std::string_view(e.name) == "callback answered") {
            app.wait_events(1);
        }
        EXPECT_FALSE(port_accepts(opened.port));
        EXPECT_TRUE(port_bindable(opened.port));
    }
}

TEST(GoogleLogin, BrowserThatCannotOpenFailsTheCommandAndFreesThePort) {
    RecordingApp app;
    GoogleLogin login(app, app.browser(), std::string(AUTH_URL));
    app.fail_open_with("no hay navegador");
    auto started = login.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "No se pudo abrir el navegador: no hay navegador");
    const Opened opened = parse_opened(app.urls().back());
    EXPECT_FALSE(port_accepts(opened.port));
    EXPECT_TRUE(app.events().empty());
}

TEST(GoogleLogin, NoRequestInTimeEndsWithTheTimeoutMessage) {
    RecordingApp app;
    GoogleLogin login(app, app.browser(), std::string(AUTH_URL), 100ms);
    const Opened opened = start_attempt(login, app);
    const auto events = app.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "google-auth-error");
    EXPECT_EQ(events[0].payload, TIMEOUT_TEXT);
    EXPECT_FALSE(port_accepts(opened.port));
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
