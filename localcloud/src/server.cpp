// HTTP routing of the stand-in (see server.hpp).
#include "server.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <sodium.h>

#include "controls.hpp"
#include "site.hpp"

namespace localcloud {
namespace {

constexpr const char* ALLOWED_HEADERS =
    "content-type, authorization, x-client-version, x-firebase-gmpid, x-firebase-client, x-firebase-appcheck, "
    "x-firebase-locale, google-cloud-resource-prefix, x-goog-api-client, x-goog-request-params, "
    "firebase-instance-id-token";

void add_cors(httplib::Response& res) {
    if (!res.has_header("Access-Control-Allow-Origin")) {
        res.set_header("Access-Control-Allow-Origin", "*");
    }
}

enum class Cors { Add, None };

void send(httplib::Response& res, const Reply& reply, Cors cors = Cors::Add) {
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) {
        res.set_header(k, v);
    }
    if (cors == Cors::Add) {
        add_cors(res);
    }
    if (reply.text) {
        res.set_content(*reply.text, reply.content_type);
    } else {
        res.set_content(reply.body.dump(), reply.content_type);
    }
}

constexpr std::string_view CONTROL_PREFIX = "/__localcloud/";

bool is_control_path(const std::string& path) { return path.starts_with(CONTROL_PREFIX); }

bool digits_only(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_loopback_ipv4(std::string_view name) {
    int parts = 0;
    std::size_t start = 0;
    bool first_is_127 = false;
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string_view part = name.substr(start, dot - start);
        if (!digits_only(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) {
            return false;
        }
        if (parts == 0) {
            first_is_127 = part == "127";
        }
        ++parts;
        start = dot + 1;
    }
    return parts == 4 && first_is_127;
}

// Control requests must carry the token given at start (compared in constant
// time); with no token the controls do not exist. A browser's preflight never
// carries the header, so it is refused like any request without it.
std::optional<Reply> control_refusal(const std::string& token, const httplib::Request& req) {
    Reply r;
    if (token.empty()) {
        r.status = 404;
        r.body = {{"error", "test controls are off (start with VARLUNE_LOCALCLOUD_CONTROL_TOKEN)"}};
        return r;
    }
    const std::string given = req.get_header_value(CONTROL_HEADER);
    if (given.size() != token.size() || sodium_memcmp(given.data(), token.data(), token.size()) != 0) {
        r.status = 403;
        r.body = {{"error", std::string("missing or wrong ") + CONTROL_HEADER}};
        return r;
    }
    return std::nullopt;
}

std::optional<Service> service_of(const std::string& path) {
    if (path.starts_with("/identitytoolkit.googleapis.com/") || path.starts_with("/securetoken.googleapis.com/")) {
        return Service::Auth;
    }
    if (path.starts_with("/v1/projects/")) {
        return Service::Firestore;
    }
    if (path.starts_with("/updates/")) {
        return Service::Updates;
    }
    if (is_control_path(path)) {
        return std::nullopt;
    }
    if (path.find("/" + std::string(REGION) + "/") != std::string::npos) {
        return Service::Functions;
    }
    return Service::Site;
}

// Closes the connection a request arrived on without answering it: the
// client sees a network failure, as when the service cannot be reached.
// httplib hides the socket, so it is found by its two port numbers.
void drop_connection(const httplib::Request& req) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || local.ss_family != AF_INET) {
            continue;
        }
        const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
        const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
        if (ntohs(l->sin_port) == req.local_port && ntohs(p->sin_port) == req.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        name = host.substr(1, close - 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
            if (!digits_only(port)) {
                return false;
            }
        }
        return name == "::1";
    }
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (!digits_only(port)) {
            return false;
        }
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "localhost" || is_loopback_ipv4(lower);
}

struct Server::Impl {
    Impl(Cloud& c, ServerOptions o) : cloud(c), options(std::move(o)) {}
    Cloud& cloud;
    ServerOptions options;
    httplib::Server http;
    std::mutex updates_mutex;

    std::string updates_folder() {
        std::lock_guard lock(updates_mutex);
        return options.updates_folder;
    }
    const std::function<void(std::string)> set_updates_folder = [this](std::string folder) {
        std::lock_guard lock(updates_mutex);
        options.updates_folder = std::move(folder);
    };

    void install_routes();
    void configure_sockets();
    void install_gate();
    void install_cloud_routes();
    void install_site_routes();
    void install_control_routes();
    void install_fallback();
};

void Server::Impl::install_routes() {
    configure_sockets();
    install_gate();
    install_cloud_routes();
    install_site_routes();
    install_control_routes();
    install_fallback();
}

void Server::Impl::configure_sockets() {
    // Small request/answer exchanges: without TCP_NODELAY every answer waits
    // for the client's delayed acknowledgement (~40 ms).
    http.set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which lets a second
    // stand-in bind the same port and share its connections (tokens signed by
    // one would be refused by the other). Only SO_REUSEADDR: a second start on
    // a busy port fails at once.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
}

// Before any route: only loopback host names; the test controls only with
// their token; then the fault the test set for the request's service, if any.
void Server::Impl::install_gate() {
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!is_loopback_host(req.get_header_value("Host"))) {
            Reply r;
            r.status = 403;
            r.body = {{"error",
                       {{"code", 403}, {"message", "Host is not a loopback name"}, {"status", "PERMISSION_DENIED"}}}};
            send(res, r, Cors::None);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (is_control_path(req.path)) {
            // The controls never answer with CORS headers, so no web page
            // can read them or send them the token header.
            if (auto refusal = control_refusal(options.control_token, req)) {
                send(res, *refusal, Cors::None);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (req.method == "OPTIONS") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        const auto service = service_of(req.path);
        if (!service) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        const FaultAction action = cloud.take_fault(*service);
        if (action.delay_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(action.delay_ms));
        }
        if (action.refuse) {
            drop_connection(req);
            res.status = 500;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (action.reply) {
            send(res, *action.reply);
            // The request's body is left unread when a fault answers before
            // the routes: on a kept connection its bytes would be read as the
            // next request, and the client would get that one's HTTP 400 for
            // its next call. The client is told to open a new connection.
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

// The preflight of every path, and the three Firebase services.
void Server::Impl::install_cloud_routes() {
    http.Options(".*", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 204;
        add_cors(res);
        const auto requested = req.get_header_value("Access-Control-Request-Headers");
        res.set_header("Access-Control-Allow-Headers", requested.empty() ? ALLOWED_HEADERS : requested);
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        res.set_header("Access-Control-Max-Age", "3600");
    });

    http.Post(R"(/identitytoolkit\.googleapis\.com/v1/accounts:(\w+))",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const auto body = parse_json(req.body);
                  send(res, body ? cloud.auth(req.matches[1].str(), *body) : auth_error("INVALID_JSON_PAYLOAD"));
              });
    http.Post(R"(/securetoken\.googleapis\.com/v1/token)",
              [this](const httplib::Request& req, httplib::Response& res) { send(res, cloud.refresh(req.body)); });
    http.Post(R"(/v1/projects/([^/]+)/databases/([^/]+)/documents(/[^:]*)?:(\w+))",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const auto body = parse_json(req.body);
                  if (!body) {
                      send(res, firestore_error(400, "INVALID_ARGUMENT", "Invalid JSON payload received."));
                      return;
                  }
                  send(res, cloud.firestore(req.matches[1].str(), req.matches[2].str(), req.matches[3].str(),
                                            req.matches[4].str(), *body, req.get_header_value("Authorization")));
              });
    http.Post(R"(/([^/_][^/]*)/us-central1/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_json(req.body);
        if (!body) {
            send(res, function_error("INVALID_ARGUMENT", "Bad Request"));
            return;
        }
        send(res,
             cloud.function(req.matches[1].str(), req.matches[2].str(), *body, req.get_header_value("Authorization")));
    });
}

// The update server and the desktop sign-in pages.
void Server::Impl::install_site_routes() {
    http.Get(R"(/updates/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, update_file(updates_folder(), req.matches[1].str()));
    });
    http.Get("/desktop-auth", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, desktop_auth_page(cloud, req.params));
    });
    http.Get("/desktop-auth/continuar", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, desktop_auth_continue(cloud, req.params));
    });
}

// The test controls (the gate has checked their token).
void Server::Impl::install_control_routes() {
    http.Get(R"(/__localcloud/([\w-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, run_control(cloud, req.matches[1].str(), req, set_updates_folder), Cors::None);
    });
    http.Post(R"(/__localcloud/([\w/-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, run_control(cloud, req.matches[1].str(), req, set_updates_folder), Cors::None);
    });
}

void Server::Impl::install_fallback() {
    // Anything else: a site page, or a JSON 404 that still carries CORS.
    const auto fallback = [](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET") {
            if (auto page = site_page(req.path)) {
                send(res, *page);
                return;
            }
        }
        Reply r;
        r.status = 404;
        r.body = {{"error", {{"code", 404}, {"message", "Not found: " + req.path}, {"status", "NOT_FOUND"}}}};
        send(res, r);
    };
    http.Get(".*", fallback);
    http.Post(".*", fallback);
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "internal error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "varlune-localcloud: request failed: %s\n", what.c_str());
        Reply r;
        r.status = 500;
        r.body = {{"error", {{"code", 500}, {"message", what}, {"status", "INTERNAL"}}}};
        send(res, r);
    });
}

Server::Server(Cloud& cloud, ServerOptions options) : m_impl(std::make_unique<Impl>(cloud, std::move(options))) {
    m_impl->install_routes();
}

Server::~Server() = default;

std::expected<int, std::string> Server::bind() {
    if (m_impl->options.port == 0) {
        const int port = m_impl->http.bind_to_any_port("127.0.0.1");
        if (port < 0) {
            return std::unexpected("cannot bind 127.0.0.1");
        }
        return port;
    }
    if (!m_impl->http.bind_to_port("127.0.0.1", m_impl->options.port)) {
        return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(m_impl->options.port));
    }
    return m_impl->options.port;
}

void Server::serve() { m_impl->http.listen_after_bind(); }

void Server::stop() { m_impl->http.stop(); }

}  // namespace localcloud
