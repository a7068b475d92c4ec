// Firebase Authentication as the SDK calls it: e-mail sign-in, Google sign-in
// (signInWithIdp), account lookup and token refresh.
#include "cloud.hpp"

#include <sodium.h>

namespace localcloud {
namespace {

// After this many wrong passwords in a row an account is locked for a while,
// as the real service does ("TOO_MANY_ATTEMPTS_TRY_LATER").
constexpr int MAX_FAILED_LOGINS = 10;
// Counted from the latest recorded failure: while locked, the early return below skips
// verification and records nothing, so the lock lasts one minute from the tenth failure.
constexpr auto LOCKOUT = std::chrono::minutes(1);

// Wall-clock milliseconds since the Unix epoch; token code divides it by 1000 to get the seconds
// used in the iat, auth_time and exp claims.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string lower(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Value of one hexadecimal digit, or -1 for any other character; form_decode takes -1 as a sign to
// copy the '%' literally.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes form-urlencoded text: '+' becomes a space and "%XY" the byte 0xXY. A '%' not followed by
// two hex digits is copied as is, so "100%" and "%4" stay unchanged.
std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            // Example: "%2F" gives 2*16+15 = 47, the byte '/'; adding 2 to i plus the loop's own
            // increment moves past both digits.
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "a=1&b=2" (a leading "&" and empty pieces are tolerated) to a map.
std::map<std::string, std::string> parse_form(std::string_view body) {
    // Splits the body on '&'. A piece without '=' maps to an empty value, and a repeated key keeps
    // its last value, so "a=1&&b&a=2" gives {a: "2", b: ""}.
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    // The "<=" lets the text after the final '&' be read as a piece. An empty body yields one
    // empty piece, which is skipped.
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        const auto piece = body.substr(start, end - start);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            // Key and value are decoded separately after the split, so an encoded "%3D" inside a
            // value does not split it.
            out[form_decode(piece.substr(0, eq))] =
                eq == std::string_view::npos ? "" : form_decode(piece.substr(eq + 1));
        }
        start = end + 1;
    }
    return out;
}

// Checks only the shape: exactly one '@', with at least one character before and after it. "a@b"
// passes; "@b", "a@" and "a@b@c" fail.
bool plausible_email(const std::string& email) {
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size() && email.find('@', at + 1) == std::string::npos;
}

// Builds the providerUserInfo list that lookup returns. It holds a password entry when a password
// hash is set and a google.com entry when a Google subject is linked; a user with neither gets an
// empty array.
Json provider_info(const User& u) {
    Json list = Json::array();
    if (!u.password_hash.empty()) {
        Json p = {{"providerId", "password"}, {"federatedId", u.email}, {"email", u.email}, {"rawId", u.email}};
        if (!u.display_name.empty()) {
            p["displayName"] = u.display_name;
        }
        list.push_back(p);
    }
    if (!u.google_sub.empty()) {
        Json p = {{"providerId", "google.com"}, {"federatedId", u.google_sub}, {"rawId", u.google_sub}};
        if (!u.google_email.empty()) {
            p["email"] = u.google_email;
        }
        if (!u.google_name.empty()) {
            p["displayName"] = u.google_name;
        }
        list.push_back(p);
    }
    return list;
}

}  // namespace

// The message carries the error code and any explanation, as in "TOO_MANY_ATTEMPTS_TRY_LATER :
// ...". It is sent twice, at the top level and inside the errors array.
Reply auth_error(std::string_view message, int http_status) {
    Reply r;
    r.status = http_status;
    r.body = {{"error",
               {{"code", http_status},
                {"message", message},
                {"errors", Json::array({{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
    return r;
}

// Signs an ID token whose iat and auth_time are now and whose exp is now plus m_token_lifetime.
// The firebase claim lists every linked identity and the provider used. lookup and caller accept
// the token only while aud is PROJECT_ID and exp is in the future.
std::string Cloud::id_token_for(const User& user, std::string_view provider) {
    const std::int64_t now = now_ms() / 1000;
    Json identities = Json::object();
    if (!user.email.empty()) {
        identities["email"] = Json::array({user.email});
    }
    if (!user.google_sub.empty()) {
        identities["google.com"] = Json::array({user.google_sub});
    }
    Json claims = {{"iss", "https://securetoken.google.com/" + std::string(PROJECT_ID)},
                   {"aud", PROJECT_ID},
                   {"auth_time", now},
                   {"user_id", user.uid},
                   {"sub", user.uid},
                   {"iat", now},
                   {"exp", now + m_token_lifetime}};
    if (!user.email.empty()) {
        claims["email"] = user.email;
    }
    // email_verified is always present, even when false, unlike the optional email and name
    // claims.
    claims["email_verified"] = user.email_verified;
    if (!user.display_name.empty()) {
        claims["name"] = user.display_name;
    }
    claims["firebase"] = {{"identities", identities}, {"sign_in_provider", provider}};
    return m_signer.sign(claims);
}

// Finishes a successful sign-in. It records last_login_at_ms and saves the user, which also stores
// any Google link set by sign_in_with_idp. It adds a new refresh token without touching older
// ones, then writes the token fields over the caller's extra fields.
Reply Cloud::issue_tokens(User& user, std::string_view provider, Json extra) {
    user.last_login_at_ms = now_ms();
    m_store.put_user(user);
    // Only the sha256_hex digest of the token is stored, so refresh looks a token up by hashing
    // what the client sends. The plain token appears only in this reply.
    const std::string refresh_token = random_token(48);
    m_store.add_refresh_token(sha256_hex(refresh_token), user.uid);
    Reply r;
    r.body = std::move(extra);
    r.body["localId"] = user.uid;
    if (!user.email.empty()) {
        r.body["email"] = user.email;
    }
    if (!user.display_name.empty()) {
        r.body["displayName"] = user.display_name;
    }
    r.body["idToken"] = id_token_for(user, provider);
    r.body["refreshToken"] = refresh_token;
    // expiresIn is a decimal string of seconds, e.g. "3600", not a number.
    r.body["expiresIn"] = std::to_string(m_token_lifetime);
    return r;
}

Reply Cloud::auth(std::string_view op, const Json& body) {
    // The lock is taken once here, so the sign-in helpers called below must not lock m_mutex
    // again; std::mutex is not recursive.
    std::lock_guard lock(m_mutex);
    if (op == "signInWithPassword") {
        return sign_in_with_password(body);
    }
    if (op == "signInWithIdp") {
        return sign_in_with_idp(body);
    }
    if (op == "lookup") {
        return lookup(body);
    }
    // The desktop creates, changes and deletes no accounts.
    return auth_error("OPERATION_NOT_ALLOWED");
}

Reply Cloud::sign_in_with_password(const Json& body) {
    const std::string email =
        body.contains("email") && body["email"].is_string() ? body["email"].get<std::string>() : "";
    const std::string password =
        body.contains("password") && body["password"].is_string() ? body["password"].get<std::string>() : "";
    if (email.empty()) {
        return auth_error("MISSING_EMAIL");
    }
    if (!plausible_email(email)) {
        return auth_error("INVALID_EMAIL");
    }
    if (password.empty()) {
        return auth_error("MISSING_PASSWORD");
    }
    const std::string key = lower(email);
    const auto now = std::chrono::steady_clock::now();
    // operator[] creates a zero-count entry for an address not seen before. The pair holds the run
    // of consecutive failures and the time of the latest one.
    auto& failures = m_failed_logins[key];
    // Once 10 failures are recorded, sign-in is refused until a minute has passed since the last
    // of them. After that the count restarts at zero and this attempt is checked normally.
    if (failures.first >= MAX_FAILED_LOGINS) {
        if (now - failures.second < LOCKOUT) {
            return auth_error(
                "TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled due to many failed "
                "login attempts. You can immediately restore it by resetting your password or you can try again "
                "later.");
        }
        failures = {0, now};
    }
    // The store is queried with the address as typed, while the failure count uses the lowercased
    // key.
    auto user = m_store.user_by_email(email);
    // One answer for an unknown address and a wrong password, so that the
    // sign-in form does not reveal which addresses have accounts.
    if (!user || user->password_hash.empty() ||
        crypto_pwhash_str_verify(user->password_hash.c_str(), password.data(), password.size()) != 0) {
        // Failures are counted per address even when no account exists, so unknown addresses lock
        // out exactly like real ones.
        failures = {failures.first + 1, now};
        return auth_error("INVALID_LOGIN_CREDENTIALS");
    }
    // A correct password clears the count before the disabled check, so a disabled account's
    // correct password also resets its failures.
    m_failed_logins.erase(key);
    if (user->disabled) {
        return auth_error("USER_DISABLED");
    }
    return issue_tokens(*user, "password", {{"kind", "identitytoolkit#VerifyPasswordResponse"}, {"registered", true}});
}

Reply Cloud::sign_in_with_idp(const Json& body) {
    const std::string post_body =
        body.contains("postBody") && body["postBody"].is_string() ? body["postBody"].get<std::string>() : "";
    // postBody is itself a form-encoded string carried inside the JSON body, holding id_token,
    // providerId and possibly access_token.
    const auto form = parse_form(post_body);
    const auto provider = form.find("providerId");
    // A missing providerId is accepted; only a provider other than google.com is rejected.
    if (provider != form.end() && provider->second != "google.com") {
        return auth_error("INVALID_PROVIDER_ID : Provider Id is not supported.");
    }
    const auto id_token = form.find("id_token");
    if (id_token == form.end() || id_token->second.empty()) {
        return auth_error("INVALID_IDP_RESPONSE : Unable to parse Google id_token: missing");
    }
    // The Google token must verify with m_signer, the signer google_id_token uses, and carry
    // issuer accounts.google.com, a string sub and an exp later than now in seconds.
    auto claims = m_signer.verify(id_token->second);
    if (!claims || claims->value("iss", "") != "https://accounts.google.com" || !(*claims)["sub"].is_string() ||
        claims->value("exp", std::int64_t{0}) <= now_ms() / 1000) {
        return auth_error("INVALID_IDP_RESPONSE : Invalid Google id_token");
    }
    const std::string sub = (*claims)["sub"].get<std::string>();
    const std::string email = claims->value("email", "");
    const std::string name = claims->value("name", "");

    bool is_new = false;
    auto user = m_store.user_by_google_sub(sub);
    if (!user && !email.empty()) {
        // Google is a trusted provider for its addresses: an account with the
        // same e-mail is linked rather than duplicated.
        user = m_store.user_by_email(email);
    }
    // A new account gets a 28-character random uid. It is not stored here; issue_tokens saves it
    // together with the login time.
    if (!user) {
        is_new = true;
        User created;
        created.uid = random_alnum(28);
        created.email = email;
        created.display_name = name;
        created.email_verified = !email.empty();
        created.created_at_ms = now_ms();
        user = created;
    }
    // The Google fields are overwritten on every sign-in, so they follow the latest token. The
    // account's own display_name is filled only when empty.
    user->google_sub = sub;
    user->google_email = email;
    user->google_name = name;
    if (user->display_name.empty()) {
        user->display_name = name;
    }
    // A disabled account is rejected before issue_tokens, so the Google link set above is not
    // saved for it.
    if (user->disabled) {
        return auth_error("USER_DISABLED");
    }
    Json raw = {{"sub", sub}};
    if (!email.empty()) {
        raw["email"] = email;
    }
    if (!name.empty()) {
        raw["name"] = name;
    }
    // rawUserInfo is a JSON string, not an object. emailVerified is true exactly when the Google
    // token carried an email.
    Json extra = {{"kind", "identitytoolkit#VerifyAssertionResponse"},
                  {"federatedId", "https://accounts.google.com/" + sub},
                  {"providerId", "google.com"},
                  {"emailVerified", !email.empty()},
                  {"oauthIdToken", id_token->second},
                  {"rawUserInfo", raw.dump()},
                  {"isNewUser", is_new}};
    if (const auto access = form.find("access_token"); access != form.end() && !access->second.empty()) {
        extra["oauthAccessToken"] = access->second;
    }
    return issue_tokens(*user, "google.com", std::move(extra));
}

// Rejects with INVALID_ID_TOKEN for a bad signature, a wrong aud or a non-string sub, and with
// TOKEN_EXPIRED when exp is at or before now in seconds. Only then does it look up the account.
Reply Cloud::lookup(const Json& body) {
    const std::string token =
        body.contains("idToken") && body["idToken"].is_string() ? body["idToken"].get<std::string>() : "";
    auto claims = m_signer.verify(token);
    if (!claims || claims->value("aud", "") != PROJECT_ID || !(*claims)["sub"].is_string()) {
        return auth_error("INVALID_ID_TOKEN");
    }
    if (claims->value("exp", std::int64_t{0}) <= now_ms() / 1000) {
        return auth_error("TOKEN_EXPIRED");
    }
    const auto user = m_store.user_by_uid((*claims)["sub"].get<std::string>());
    if (!user) {
        return auth_error("USER_NOT_FOUND");
    }
    if (user->disabled) {
        return auth_error("USER_DISABLED");
    }
    Json entry = {{"localId", user->uid}};
    if (!user->email.empty()) {
        entry["email"] = user->email;
    }
    if (!user->display_name.empty()) {
        entry["displayName"] = user->display_name;
    }
    entry["emailVerified"] = user->email_verified;
    entry["providerUserInfo"] = provider_info(*user);
    // createdAt is in milliseconds and validSince is the same instant in seconds, both as decimal
    // strings; e.g. 90061000 ms gives "90061000" and "90061".
    entry["validSince"] = std::to_string(user->created_at_ms / 1000);
    // Always false here, because disabled users were answered with USER_DISABLED above.
    entry["disabled"] = false;
    entry["createdAt"] = std::to_string(user->created_at_ms);
    entry["lastLoginAt"] = std::to_string(user->last_login_at_ms);
    Reply r;
    r.body = {{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", Json::array({entry})}};
    return r;
}

// Exchanges a refresh token for a fresh ID token. The same refresh token is returned and stays
// valid. The provider claim is "password" when the account has a password hash and "google.com"
// otherwise.
Reply Cloud::refresh(std::string_view form_body) {
    std::lock_guard lock(m_mutex);
    auto form = parse_form(form_body);
    // The SDK sends a form; accept a JSON body as the real endpoint does.
    if (form.find("grant_type") == form.end()) {
        // A JSON body is tried only when the form parse produced no grant_type. A parse error is
        // ignored and leaves the form as parsed, and only string members are copied.
        try {
            const Json j = Json::parse(form_body);
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (it.value().is_string()) {
                    form[it.key()] = it.value().get<std::string>();
                }
            }
        } catch (const Json::exception&) {
        }
    }
    // operator[] inserts an empty string for a missing key. A missing grant_type therefore fails
    // here, and a missing refresh_token reaches MISSING_REFRESH_TOKEN.
    if (form["grant_type"] != "refresh_token") {
        return auth_error("INVALID_GRANT_TYPE");
    }
    const std::string token = form["refresh_token"];
    if (token.empty()) {
        return auth_error("MISSING_REFRESH_TOKEN");
    }
    const auto uid = m_store.refresh_token_uid(sha256_hex(token));
    if (!uid) {
        return auth_error("INVALID_REFRESH_TOKEN");
    }
    const auto user = m_store.user_by_uid(*uid);
    if (!user) {
        return auth_error("USER_NOT_FOUND");
    }
    if (user->disabled) {
        return auth_error("USER_DISABLED");
    }
    const std::string id_token = id_token_for(*user, user->password_hash.empty() ? "google.com" : "password");
    Reply r;
    r.body = {{"access_token", id_token}, {"expires_in", std::to_string(m_token_lifetime)},
              {"token_type", "Bearer"},   {"refresh_token", token},
              {"id_token", id_token},     {"user_id", user->uid},
              {"project_id", PROJECT_ID}};
    return r;
}

// Takes the uid from an "Authorization: Bearer <token>" header; the prefix match is
// case-sensitive. Errors come as a callable-function error when functions_style is set, otherwise
// as a Firestore 401. The disabled flag is not consulted here.
std::expected<std::string, Reply> Cloud::caller(std::string_view authorization, bool functions_style) {
    const auto fail = [&](std::string_view message) {
        return std::unexpected(functions_style ? function_error("UNAUTHENTICATED", message)
                                               : firestore_error(401, "UNAUTHENTICATED", message));
    };
    constexpr std::string_view BEARER = "Bearer ";
    if (!authorization.starts_with(BEARER)) {
        return fail("Request is missing required authentication credential.");
    }
    const auto claims = m_signer.verify(authorization.substr(BEARER.size()));
    if (!claims || claims->value("aud", "") != PROJECT_ID || !(*claims)["sub"].is_string()) {
        return fail("Request had invalid authentication credentials.");
    }
    if (claims->value("exp", std::int64_t{0}) <= now_ms() / 1000) {
        return fail("Request had invalid authentication credentials: the ID token has expired.");
    }
    return (*claims)["sub"].get<std::string>();
}

std::vector<GoogleAccount> Cloud::google_accounts() {
    std::lock_guard lock(m_mutex);
    std::vector<GoogleAccount> out;
    // Read from the seed's googleAccounts array on every call, independent of the store; missing
    // fields become empty strings.
    for (const auto& a : m_seed.value("googleAccounts", Json::array())) {
        out.push_back(GoogleAccount{a.value("sub", ""), a.value("email", ""), a.value("name", "")});
    }
    return out;
}

std::optional<std::string> Cloud::google_id_token(std::string_view sub) {
    // google_accounts takes the lock itself, so this method does not lock.
    for (const auto& account : google_accounts()) {
        if (account.sub != sub) {
            continue;
        }
        const std::int64_t now = now_ms() / 1000;
        // Shaped to pass sign_in_with_idp's checks: issuer accounts.google.com, a string sub and
        // an exp one hour ahead.
        Json claims = {{"iss", "https://accounts.google.com"},
                       {"aud", std::string(PROJECT_ID) + ".apps.googleusercontent.com"},
                       {"sub", account.sub},
                       {"iat", now},
                       {"exp", now + 3600}};
        if (!account.email.empty()) {
            claims["email"] = account.email;
            claims["email_verified"] = true;
        }
        if (!account.name.empty()) {
            claims["name"] = account.name;
        }
        return m_signer.sign(claims);
    }
    return std::nullopt;
}

void Cloud::set_token_lifetime(int seconds) {
    std::lock_guard lock(m_mutex);
    // Non-positive values fall back to 3600 seconds. Tokens issued earlier keep the exp they were
    // signed with.
    m_token_lifetime = seconds > 0 ? seconds : 3600;
}

// The argument is tried first as a uid, then as an e-mail; returns false when neither matches.
// Afterwards sign-in, lookup and refresh answer USER_DISABLED, while caller checks only the token.
bool Cloud::set_user_disabled(std::string_view uid_or_email, bool disabled) {
    std::lock_guard lock(m_mutex);
    auto user = m_store.user_by_uid(std::string(uid_or_email));
    if (!user) {
        user = m_store.user_by_email(std::string(uid_or_email));
    }
    if (!user) {
        return false;
    }
    user->disabled = disabled;
    m_store.put_user(*user);
    return true;
}

}  // namespace localcloud
