/*
 * Decides whether an address may be opened by comparing it with the allowed base addresses part by
 * part. parse splits the candidate and each base into a lowercased scheme and host, a port (80 or
 * 443 by default for http or https), and the path as written. address_allowed first rejects
 * blanks, control characters, schemes other than http(s), and paths that hold dot segments or
 * encoded slashes. under then tests the candidate against each base in turn. Bases are parsed
 * again on every call, and a base that fails to parse admits nothing.
 */
#include "main/services/address_pattern.hpp"

#include <algorithm>
#include <optional>

namespace varlune {
namespace {

struct Parts {
    std::string scheme;
    std::string host;
    // -1 stands for a scheme with no default port when no port is written.
    int port = -1;
    std::string path;  // percent-encoded, as written
};

// Only ASCII letters change, so the result does not depend on the C locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// True when `text` holds only characters an address may carry in that part
// (RFC 3986: unreserved, sub-delims, `extra`, and well-formed "%HH").
bool well_formed(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // A "%" needs two hex digits after it: "a%2" fails because i+2 reaches the end, while
            // "%41" passes and the loop skips past both digits.
            if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!is_unreserved(c) && !is_sub_delim(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool path_is_plain(std::string_view path) {
    if (path.find('\\') != std::string_view::npos) {
        return false;
    }
    // Lowercasing lets "%2F" and "%2f" match alike; only this check copy is lowercased, and the
    // stored path keeps its case.
    const std::string l = lower(path);
    if (l.find("%2f") != std::string::npos || l.find("%5c") != std::string::npos) {
        return false;
    }
    // No "." or ".." segment, written plainly or percent-encoded.
    std::size_t start = 0;
    // The path is split on "/": "/a/../b" gives the segments "", "a", "..", "b" and is refused at
    // "..". The `<=` bound also checks the empty segment after a trailing slash.
    while (start <= l.size()) {
        const std::size_t slash = l.find('/', start);
        const std::string seg = l.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg == "." || seg == ".." || seg == "%2e" || seg == "%2e%2e" || seg == ".%2e" || seg == "%2e.") {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return true;
}

// An absolute address "scheme://host[:port][/path][?query][#fragment]" taken
// apart by RFC 3986's grammar. Refused: no authority, user information,
// characters an address may not carry (spaces, controls, non-ASCII bytes,
// a bad "%HH"), a percent-encoded host, a port that is not a number up to
// 65535.
std::optional<Parts> parse(std::string_view text) {
    // The first colon ends the scheme, and a scheme must begin with a letter.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) {
        return std::nullopt;
    }
    const std::string_view scheme = text.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; })) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return std::nullopt;
    }
    rest.remove_prefix(2);
    // std::min turns "not found" (npos) into the end of the string, so the authority runs to the
    // first "/", "?" or "#", or to the end.
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);
    const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    const std::string_view path = rest.substr(0, path_end);
    std::string_view query_and_fragment = rest.substr(path_end);
    const std::size_t hash = query_and_fragment.find('#');
    const std::string_view query = query_and_fragment.substr(0, hash);
    const std::string_view fragment =
        hash == std::string_view::npos ? std::string_view() : query_and_fragment.substr(hash + 1);
    // Beyond RFC 3986's shared sets, a path may also hold ":@/", and a query or fragment also "?".
    if (!well_formed(path, ":@/") || !well_formed(query, ":@/?") || !well_formed(fragment, ":@/?")) {
        return std::nullopt;
    }
    // An "@" anywhere in the authority means user information, which is refused outright.
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    // The host: a bracketed IP literal or a name; then an optional port.
    std::string_view host;
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // The host keeps its brackets: "[::1]:8080" gives host "[::1]" and port text "8080".
        host = authority.substr(0, close + 1);
        if (!std::all_of(host.begin() + 1, host.end() - 1, [](char c) { return is_hex(c) || c == ':' || c == '.'; })) {
            return std::nullopt;
        }
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            port_text = after.substr(1);
        }
    } else {
        // Without brackets, the first colon splits host from port; "a.com:" leaves empty port
        // text, so it falls back to the default port and equals "a.com".
        const std::size_t port_colon = authority.find(':');
        host = authority.substr(0, port_colon);
        if (port_colon != std::string_view::npos) {
            port_text = authority.substr(port_colon + 1);
        }
        // "%" is not allowed here, which is how a percent-encoded host is refused.
        if (!std::all_of(host.begin(), host.end(), [](char c) { return is_unreserved(c) || is_sub_delim(c); })) {
            return std::nullopt;
        }
    }
    // Allowing at most five digits keeps std::stoi from overflowing; "99999" passes this check and
    // is then refused as greater than 65535.
    if (host.empty() || port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(), is_digit)) {
        return std::nullopt;
    }
    Parts p;
    p.scheme = lower(scheme);
    p.host = lower(host);
    if (!port_text.empty()) {
        p.port = std::stoi(std::string(port_text));
        if (p.port > 65535) {
            return std::nullopt;
        }
    } else {
        p.port = p.scheme == "https" ? 443 : p.scheme == "http" ? 80 : -1;
    }
    p.path = path.empty() ? std::string("/") : std::string(path);
    return p;
}

bool under(const Parts& candidate, const Parts& base) {
    if (candidate.scheme != base.scheme || candidate.host != base.host || candidate.port != base.port) {
        return false;
    }
    if (base.path.ends_with('/')) {
        // A base ending in "/" admits every path that starts with it: "/docs/" admits "/docs/x"
        // but not "/docs".
        return candidate.path.starts_with(base.path);
    }
    // A base without its trailing slash admits itself and what lies below
    // it, never a longer segment ("/db" does not admit "/dbx").
    return candidate.path == base.path || candidate.path.starts_with(base.path + "/");
}

}  // namespace

bool address_allowed(std::string_view address, const std::vector<std::string>& bases) {
    // Blanks and control characters are never part of an address that is
    // handed on as one argument.
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return false;
    }
    const auto candidate = parse(address);
    if (!candidate || (candidate->scheme != "http" && candidate->scheme != "https") ||
        !path_is_plain(candidate->path)) {
        return false;
    }
    // The first base that matches admits the address; an empty list of bases admits nothing.
    for (const auto& base_text : bases) {
        const auto base = parse(base_text);
        if (base && under(*candidate, *base)) {
            return true;
        }
    }
    return false;
}

}  // namespace varlune
