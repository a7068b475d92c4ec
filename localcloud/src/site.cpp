// Web site pages and the update folder (see site.hpp).
#include "site.hpp"

#include <fstream>
#include <sstream>

namespace localcloud {
namespace {

std::string param(const QueryParams& params, const std::string& key) {
    const auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

// Only the title is escaped here; body is inserted as given, so callers must build it from literal
// markup and html_escape'd values.
Reply html(int status, const std::string& title, const std::string& body) {
    Reply r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.text = "<!doctype html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
             "</title><style>body{font-family:sans-serif;max-width:40rem;margin:3rem auto;padding:0 1rem;color:#1d2733}"
             "a.cuenta{display:block;padding:.8rem 1rem;margin:.5rem 0;border:1px solid #b8c4d0;border-radius:6px;"
             "text-decoration:none;color:inherit}a.cuenta:hover{background:#eef3f8}</style></head><body>" +
             body + "</body></html>\n";
    return r;
}

// A port from the query: decimal digits only, 1 to 65535.
std::optional<int> valid_port(const std::string& text) {
    // The five-digit cap keeps std::stoi far from int overflow. "65536" passes this test but fails
    // the range check below, and so does "0".
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

// Only the length is checked, 1 to 256 bytes. The characters are not restricted because state is
// percent-encoded wherever it enters a URL.
bool valid_state(const std::string& state) { return !state.empty() && state.size() <= 256; }

}  // namespace

// Keeps the RFC 3986 unreserved characters and turns every other byte, including each byte of a
// multibyte UTF-8 character, into %XX with uppercase hex. For example, "a b" gives "a%20b" and "/"
// gives "%2F".
std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            // High nibble then low nibble: a space, 0x20, gives HEX[2] and HEX[0], so "%20".
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// Escapes the five characters that matter both in text and in quoted attributes, so one output
// serves both places. For example, a<b"c becomes a&lt;b&quot;c. Other bytes, UTF-8 included, pass
// through unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Matches the whole path exactly; any other path, such as "/terminos" without the extension, gives
// nullopt.
std::optional<Reply> site_page(std::string_view path) {
    if (path == "/" || path == "/index.html") {
        return html(200, "Varlune",
                    "<h1>Varlune</h1><p>La plataforma para organizar y registrar activaciones de radioaficionados.</p>"
                    "<p>Esta es la versión local del sitio, para desarrollo y pruebas.</p>"
                    "<p><a href=\"/terminos.html\">Términos y condiciones</a> · "
                    "<a href=\"/privacidad.html\">Política de privacidad</a></p>");
    }
    if (path == "/terminos.html") {
        return html(200, "Términos y condiciones · Varlune",
                    "<h1>Términos y condiciones</h1><p>Al usar Varlune aceptás registrar solamente contactos "
                    "realizados por vos o por las estaciones que operás, respetando la reglamentación vigente.</p>"
                    "<p>Este texto es de prueba y corresponde al sitio local.</p><p><a href=\"/\">Volver</a></p>");
    }
    if (path == "/privacidad.html") {
        return html(200, "Política de privacidad · Varlune",
                    "<h1>Política de privacidad</h1><p>Varlune guarda tu indicativo, tu correo y los QSO que "
                    "registrás. Los informes de errores de la aplicación de escritorio se envían solo con tu "
                    "consentimiento y sin datos personales.</p><p>Este texto es de prueba y corresponde al sitio "
                    "local.</p><p><a href=\"/\">Volver</a></p>");
    }
    return std::nullopt;
}

Reply desktop_auth_page(Cloud& cloud, const QueryParams& params) {
    const auto port = valid_port(param(params, "port"));
    const std::string state = param(params, "state");
    // An invalid port or state gives 400 before any account is listed.
    if (!port || !valid_state(state)) {
        return html(400, "Ingreso con Google · Varlune",
                    "<h1>No se puede continuar</h1><p>Faltan datos del pedido de ingreso. Volvé a intentarlo desde "
                    "Varlune Logger.</p>");
    }
    std::string list;
    for (const auto& account : cloud.google_accounts()) {
        // There are two layers of encoding: each value is percent-encoded into the URL, then the
        // whole URL is html_escaped into the href. With port 5000, state "x y" and sub "s1", the
        // href holds "/desktop-auth/continuar?port=5000&amp;state=x%20y&amp;cuenta=s1".
        const std::string base = "/desktop-auth/continuar?port=" + std::to_string(*port) +
                                 "&state=" + percent_encode(state) + "&cuenta=" + percent_encode(account.sub);
        const std::string label = account.name.empty() ? "(sin nombre)" : account.name;
        const std::string mail = account.email.empty() ? "(sin correo)" : account.email;
        list += "<a class=\"cuenta\" data-cuenta=\"" + html_escape(account.sub) + "\" href=\"" + html_escape(base) +
                "\"><strong>" + html_escape(label) + "</strong><br>" + html_escape(mail) + "</a>";
        // The second link is the same URL plus sinAccessToken=1, which makes desktop_auth_continue
        // leave out the access token.
        list += "<p><small><a data-cuenta-sin-access=\"" + html_escape(account.sub) + "\" href=\"" +
                html_escape(base + "&sinAccessToken=1") + "\">Continuar sin token de acceso</a></small></p>";
    }
    return html(
        200, "Ingreso con Google · Varlune",
        "<h1>Ingresá con Google</h1><p>Elegí una cuenta de prueba para continuar en Varlune Logger.</p>" + list);
}

Reply desktop_auth_continue(Cloud& cloud, const QueryParams& params) {
    const auto port = valid_port(param(params, "port"));
    const std::string state = param(params, "state");
    if (!port || !valid_state(state)) {
        return html(400, "Ingreso con Google · Varlune",
                    "<h1>No se puede continuar</h1><p>Faltan datos del pedido.</p>");
    }
    // The account comes from "cuenta"; when google_id_token gives no token, the answer is 404
    // rather than a redirect.
    const auto id_token = cloud.google_id_token(param(params, "cuenta"));
    if (!id_token) {
        return html(404, "Ingreso con Google · Varlune", "<h1>Cuenta desconocida</h1>");
    }
    std::string location = "http://127.0.0.1:" + std::to_string(*port) + "/?state=" + percent_encode(state) +
                           "&idToken=" + percent_encode(*id_token);
    // Only the exact value "1" drops the access token; any other value, or none, adds one built
    // from the "ya29.local-" prefix and random_token(24).
    if (param(params, "sinAccessToken") != "1") {
        location += "&accessToken=" + percent_encode("ya29.local-" + random_token(24));
    }
    Reply r;
    r.status = 302;
    r.content_type = "text/plain; charset=utf-8";
    r.text = "";
    // The browser follows Location; the body stays empty.
    r.headers.emplace_back("Location", location);
    return r;
}

Reply update_file(const std::string& folder, std::string_view file_name) {
    Reply r;
    r.content_type = "text/plain; charset=utf-8";
    // The name must be non-empty, must not start with '.', and may hold only ASCII letters,
    // digits, '.', '_' and '-'. So "../x" (it has '/') and ".env" are refused without touching the
    // disk.
    const bool safe =
        !file_name.empty() && file_name[0] != '.' &&
        file_name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
            std::string_view::npos;
    std::ifstream in;
    // With no folder configured, nothing is opened, so every name falls to 204 or 404 below.
    if (safe && !folder.empty()) {
        in.open(folder + "/" + std::string(file_name), std::ios::binary);
    }
    if (!in.is_open() || !in) {
        // A missing latest.json means no update is published, so it gets 204. Any other missing or
        // refused name gets 404.
        if (file_name == "latest.json") {
            r.status = 204;  // no update published
            r.text = "";
            return r;
        }
        r.status = 404;
        r.text = "No encontrado";
        return r;
    }
    // The whole file is read into memory as raw bytes; binary mode keeps line endings unchanged.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    r.text = bytes.str();
    // The content type follows only the extension: ".json" gives application/json and anything
    // else application/octet-stream.
    r.content_type = file_name.ends_with(".json") ? "application/json" : "application/octet-stream";
    return r;
}

}  // namespace localcloud
