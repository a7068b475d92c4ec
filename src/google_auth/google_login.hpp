// The browser sign-in bridge's own command: starts one loopback attempt and
// returns as soon as the system browser was asked to open; the attempt's
// worker later emits "google-auth-result" or "google-auth-error".
#pragma once

#include "main/app_handle.hpp"

#include <expected>
#include <string>

namespace varlune::google_auth {

std::expected<void, std::string> iniciar_login_google(AppHandle& app);

}  // namespace varlune::google_auth
