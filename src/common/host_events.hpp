// Every event the host sends to the page, in one place. The page registers
// its handlers by these names (page/host/events.ts holds the same table); an
// event not listed here is never sent.
#pragma once

#include <string_view>

namespace varlune::events {

// Google sign-in finished: {idToken, accessToken} (the browser round trip).
inline constexpr std::string_view GOOGLE_AUTH_RESULT = "google-auth-result";
// Google sign-in failed: a Spanish text, possibly empty.
inline constexpr std::string_view GOOGLE_AUTH_ERROR = "google-auth-error";
// The user asked to close the window and the page has a close handler: null.
inline constexpr std::string_view WINDOW_CLOSE_REQUESTED = "window://close-requested";
// A file the page offered as a download (the ADIF export) was saved or not:
// {name, path, folder} once written (`name` as saved, "qsos-x (2).adi" when
// the offered name was taken), {name, error} when it could not be (`name` as
// offered, `error` the reason).
inline constexpr std::string_view DOWNLOAD_FINISHED = "download-finished";
// A WSJT-X/JTDX message the listener decoded (Heartbeat, Status, QSO Logged,
// Logged ADIF): one event per message, payload as wsjtx/message_json.hpp
// writes it. An addition of digital-mode logging to the fixed list.
inline constexpr std::string_view WSJTX_MESSAGE = "wsjtx-message";

}  // namespace varlune::events
