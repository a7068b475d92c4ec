#include "google_auth/google_login.hpp"

#include "google_auth/callback_query.hpp"
#include "google_auth/request_head.hpp"
#include "platform/fault_signal.hpp"
#include "platform/loopback_http.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <thread>

namespace varlune::google_auth {
namespace {

using Server = platform::LoopbackHttpServer;

constexpr std::string_view TEXT_TIMEOUT = "Tiempo de espera agotado esperando el login de Google.";
constexpr std::string_view PAGE_STATE_FAILED =
    "Login inválido (verificación de seguridad fallida). Volvé a intentarlo desde Desktop.";
constexpr std::string_view PAGE_NO_TOKEN = "No se recibió un token válido. Volvé a intentarlo desde Desktop.";
constexpr std::string_view TEXT_NO_TOKEN = "No se recibió un token de Google válido.";
constexpr std::string_view PAGE_SUCCESS = "Ya podés volver a Varlune Logger. Podés cerrar esta pestaña.";

std::string auth_page(std::string_view title, std::string_view message) {
    return ok_response(AUTH_PAGE_CONTENT_TYPE, auth_page_body(title, message));
}

}  // namespace

struct GoogleLogin::Shared {
    Shared(EventSink& e, OpenUrl o, std::string url, std::chrono::milliseconds t)
        : events(e), open_url(std::move(o)), auth_url(std::move(url)), timeout(t) {}

    EventSink& events;
    const OpenUrl open_url;
    const std::string auth_url;
    const std::chrono::milliseconds timeout;

    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::uint64_t current = 0;  // the attempt under way; 0: none
    std::shared_ptr<Server> current_server;

    // Ends attempt `id`: its port is closed, then the page hears of it
    // unless a later attempt or cancel() has taken its place.
    void finish(std::uint64_t id, Server& server, std::string_view event, const Json& payload) {
        server.stop();
        std::lock_guard lock(mutex);
        if (current != id) {
            return;
        }
        current = 0;
        current_server.reset();
        events.emit(std::string(event), payload);
    }

    // The worker of attempt `id`: answers every request that reaches its
    // port until the one with its state comes, or the time runs out.
    void run(std::uint64_t id, const std::shared_ptr<Server>& server, const std::string& state) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto wait = server->next_request(deadline);
            switch (wait.outcome) {
            case Server::Outcome::Stopped: return;  // superseded or cancelled: nothing to tell
            case Server::Outcome::Timeout: finish(id, *server, EVENT_ERROR, Json(std::string(TEXT_TIMEOUT))); return;
            case Server::Outcome::Failed:
                finish(id, *server, EVENT_ERROR, Json(fmt::format("Error esperando el callback: {}", wait.error)));
                return;
            case Server::Outcome::Request: break;
            }
            // Whatever its method and path, a request with the state is the callback.
            const auto target = request_target(wait.head);
            const CallbackQuery query = parse_callback_query(target.value_or(""));
            const auto given_state = query.find("state");
            if (!target || given_state == query.end() || given_state->second != state) {
                // Not the browser coming back from this attempt's page: it
                // learns nothing and ends nothing.
                server->answer(auth_page("Error", PAGE_STATE_FAILED));
                continue;
            }
            const auto id_token = query.find("idToken");
            if (id_token == query.end() || id_token->second.empty()) {
                server->answer(auth_page("Error", PAGE_NO_TOKEN));
                finish(id, *server, EVENT_ERROR, Json(std::string(TEXT_NO_TOKEN)));
                return;
            }
            Json tokens = Json::object();
            tokens["idToken"] = id_token->second;
            const auto access_token = query.find("accessToken");
            tokens["accessToken"] = access_token == query.end() ? Json(nullptr) : Json(access_token->second);
            // The browser tab shows its result before the page hears of it.
            server->answer(auth_page("Listo", PAGE_SUCCESS));
            finish(id, *server, EVENT_RESULT, tokens);
            return;
        }
    }
};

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

GoogleLogin::GoogleLogin(EventSink& events, OpenUrl open_url, std::string auth_url, std::chrono::milliseconds timeout)
    : m_shared(std::make_shared<Shared>(events, std::move(open_url), std::move(auth_url), timeout)) {}

GoogleLogin::~GoogleLogin() { cancel(); }

std::expected<void, std::string> GoogleLogin::start() {
    auto started = Server::start();
    if (!started) {
        return std::unexpected(fmt::format("No se pudo abrir un puerto local: {}", started.error()));
    }
    std::shared_ptr<Server> server = std::move(*started);
    if (server->port() == 0) {
        return std::unexpected(fmt::format("No se pudo leer el puerto local: {}", "puerto 0"));
    }
    std::string state = new_state();
    // Both values are plain ASCII: no further encoding is needed.
    const std::string address = fmt::format("{}?port={}&state={}", m_shared->auth_url, server->port(), state);
    if (auto opened = m_shared->open_url(address); !opened) {
        server->stop();
        return std::unexpected(fmt::format("No se pudo abrir el navegador: {}", opened.error()));
    }

    std::uint64_t id = 0;
    std::shared_ptr<Server> superseded;
    {
        std::lock_guard lock(m_shared->mutex);
        id = m_shared->next_id++;
        superseded = std::exchange(m_shared->current_server, server);
        m_shared->current = id;
    }
    if (superseded) {
        superseded->stop();
    }
    try {
        std::thread([shared = m_shared, id, server, state = std::move(state)] {
            // Its own alternate signal stack, so that a fault here is still recorded.
            platform::prepare_thread_for_faults();
            shared->run(id, server, state);
        }).detach();
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->current == id) {
                m_shared->current = 0;
                m_shared->current_server.reset();
            }
        }
        server->stop();
        return std::unexpected(fmt::format("No se pudo iniciar el servidor local: {}", e.what()));
    }
    return {};
}

void GoogleLogin::cancel() {
    std::shared_ptr<Server> server;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->current = 0;
        server = std::move(m_shared->current_server);
    }
    if (server) {
        server->stop();
    }
}

}  // namespace varlune::google_auth
