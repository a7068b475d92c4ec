#include "google_auth/google_login.hpp"

#include "build_settings.hpp"
#include "google_auth/callback_query.hpp"
#include "google_auth/callback_server.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <memory>
#include <thread>

namespace varlune::google_auth {
namespace {

constexpr std::string_view TEXT_TIMEOUT = "Tiempo de espera agotado esperando el login de Google.";
constexpr std::string_view PAGE_STATE_FAILED =
    "Login inválido (verificación de seguridad fallida). Volvé a intentarlo desde Desktop.";
constexpr std::string_view TEXT_STATE_FAILED = "El callback de login no superó la verificación de seguridad (state).";
constexpr std::string_view PAGE_NO_TOKEN = "No se recibió un token válido. Volvé a intentarlo desde Desktop.";
constexpr std::string_view TEXT_NO_TOKEN = "No se recibió un token de Google válido.";
constexpr std::string_view PAGE_SUCCESS = "Ya podés volver a Varlune Logger. Podés cerrar esta pestaña.";

void emit_error(AppHandle& app, std::string_view text) { app.emit(std::string(EVENT_ERROR), Json(std::string(text))); }

}  // namespace

std::string new_state() {
    if (sodium_init() < 0) {
        // libsodium refuses to start only without a random source; going on
        // would give predictable values.
        std::abort();
    }
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(36);
    constexpr char HEX[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0x0F]);
    }
    return out;
}

void respond_auth_page(CallbackServer& request, std::string_view title, std::string_view message) {
    request.respond(200, std::string(AUTH_PAGE_CONTENT_TYPE), auth_page_body(title, message));
}

void await_google_callback(CallbackServer& server, const std::string& expected_state, AppHandle& app,
                           std::chrono::milliseconds timeout) {
    const auto waited = server.wait_for_request(timeout);
    if (waited.status == CallbackServer::WaitStatus::Timeout) {
        server.stop();
        emit_error(app, TEXT_TIMEOUT);
        return;
    }
    if (waited.status == CallbackServer::WaitStatus::Failed) {
        server.stop();
        emit_error(app, fmt::format("Error esperando el callback: {}", waited.text));
        return;
    }

    // Whatever its method and path, the first request is the callback.
    const CallbackQuery query = parse_callback_query(waited.text);
    const auto state = query.find("state");
    if (state == query.end() || state->second != expected_state) {
        respond_auth_page(server, "Error", PAGE_STATE_FAILED);
        server.stop();
        emit_error(app, TEXT_STATE_FAILED);
        return;
    }
    const auto id_token = query.find("idToken");
    if (id_token == query.end() || id_token->second.empty()) {
        respond_auth_page(server, "Error", PAGE_NO_TOKEN);
        server.stop();
        emit_error(app, TEXT_NO_TOKEN);
        return;
    }
    Json tokens = Json::object();
    tokens["idToken"] = id_token->second;
    const auto access_token = query.find("accessToken");
    tokens["accessToken"] = access_token == query.end() ? Json(nullptr) : Json(access_token->second);

    respond_auth_page(server, "Listo", PAGE_SUCCESS);
    // Stopping first waits until the answer is written: the browser tab shows
    // its result before the page hears of it.
    server.stop();
    app.emit(std::string(EVENT_RESULT), tokens);
}

std::expected<void, std::string> start_google_login(AppHandle& app, std::string_view auth_url) {
    auto server = CallbackServer::start();
    if (!server) {
        return std::unexpected(server.error());
    }
    std::unique_ptr<CallbackServer> owned = std::move(*server);
    std::string state = new_state();
    // Both values are plain ASCII: no further encoding is needed.
    const std::string address = fmt::format("{}?port={}&state={}", auth_url, owned->port(), state);
    if (auto opened = app.open_url(address); !opened) {
        owned->stop();
        return std::unexpected(fmt::format("No se pudo abrir el navegador: {}", opened.error()));
    }
    try {
        std::thread([server = std::move(owned), state = std::move(state), &app]() mutable {
            await_google_callback(*server, state, app);
        }).detach();
    } catch (const std::system_error& e) {
        // The lambda was destroyed with the server in it, which stopped it:
        // no port is left open.
        return std::unexpected(fmt::format("No se pudo iniciar el servidor local: {}", e.what()));
    }
    return {};
}

std::expected<void, std::string> iniciar_login_google(AppHandle& app) {
    return start_google_login(app, settings::DESKTOP_AUTH_URL);
}

}  // namespace varlune::google_auth
