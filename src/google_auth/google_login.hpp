// The browser sign-in bridge: each "iniciar_login_google" starts one attempt
// with its own loopback port, `state` and worker thread, and returns as soon
// as the system browser was asked to open; the worker later emits
// "google-auth-result" or "google-auth-error".
//
// Every attempt has an identity here. A new attempt supersedes the one under
// way, and cancel() ends it: either way its port is closed at once and its
// result never reaches the page. A request without the attempt's `state` (a
// stray request of the browser, another local program, a web page) gets the
// error page and no event, and the wait for the right one goes on until the
// attempt's time limit. Nothing of an attempt is written to the log: the
// callback carries tokens.
#pragma once

#include "common/event_sink.hpp"
#include "common/host_events.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace varlune::google_auth {

inline constexpr std::chrono::seconds GOOGLE_CALLBACK_TIMEOUT{300};
inline constexpr std::string_view EVENT_RESULT = events::GOOGLE_AUTH_RESULT;
inline constexpr std::string_view EVENT_ERROR = events::GOOGLE_AUTH_ERROR;

// Opens an address in the system browser. Any thread. Error: the reason.
using OpenUrl = std::function<std::expected<void, std::string>(const std::string& url)>;

// Thread-safe. Workers still waiting when it is destroyed are cancelled.
class GoogleLogin {
public:
    // `events`: where the attempt's outcome goes. `auth_url`: the desktop
    // sign-in page (DESKTOP_AUTH_URL in the program).
    GoogleLogin(EventSink& events, OpenUrl open_url, std::string auth_url,
                std::chrono::milliseconds timeout = GOOGLE_CALLBACK_TIMEOUT);
    ~GoogleLogin();
    GoogleLogin(const GoogleLogin&) = delete;
    GoogleLogin& operator=(const GoogleLogin&) = delete;

    // The command: opens the loopback server, asks the opener to show
    // auth_url?port=…&state=…, supersedes the attempt under way and leaves
    // the wait to a detached worker. Error: the Spanish text for the page
    // (the attempt under way then goes on).
    std::expected<void, std::string> start();

    // Ends the attempt under way without an event.
    void cancel();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// A new version-4 UUID from the system's cryptographic random source, in
// lower-case 8-4-4-4-12 form.
std::string new_state();

}  // namespace varlune::google_auth
