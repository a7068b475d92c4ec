// Placeholder body until the loopback sign-in bridge lands.
#include "google_auth/google_login.hpp"

namespace varlune::google_auth {

std::expected<void, std::string> iniciar_login_google(AppHandle&) {
    return std::unexpected(std::string("El ingreso con Google todavía no está disponible en esta versión."));
}

}  // namespace varlune::google_auth
