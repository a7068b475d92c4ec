// The browser sign-in bridge's own command: starts one loopback attempt and
// returns as soon as the system browser was asked to open; the attempt's
// worker later emits "google-auth-result" or "google-auth-error".
// Nothing of an attempt is written to the log: the callback carries tokens.
#pragma once

#include "main/app_handle.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace varlune::google_auth {

class CallbackServer;

inline constexpr std::chrono::seconds GOOGLE_CALLBACK_TIMEOUT{300};
inline constexpr std::string_view EVENT_RESULT = "google-auth-result";
inline constexpr std::string_view EVENT_ERROR = "google-auth-error";

// Main thread (or any thread): opens the loopback server, asks the opener to
// show DESKTOP_AUTH_URL?port=…&state=… and leaves the wait to a detached
// worker. Error: the Spanish text for the page.
std::expected<void, std::string> iniciar_login_google(AppHandle& app);

// The same with another sign-in page address; the command above passes
// DESKTOP_AUTH_URL.
std::expected<void, std::string> start_google_login(AppHandle& app, std::string_view auth_url);

// The worker's body: waits for the one request, checks `state` and the ID
// token, answers the browser, stops the server, then emits the event.
void await_google_callback(CallbackServer& server, const std::string& expected_state, AppHandle& app,
                           std::chrono::milliseconds timeout = GOOGLE_CALLBACK_TIMEOUT);

// Answers the pending request with the small result page.
void respond_auth_page(CallbackServer& request, std::string_view title, std::string_view message);

// A new version-4 UUID from the system's cryptographic random source, in
// lower-case 8-4-4-4-12 form.
std::string new_state();

}  // namespace varlune::google_auth
