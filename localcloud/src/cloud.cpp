// The Cloud's construction, seeding, fault injection and test-control reads.
#include "cloud.hpp"

#include <algorithm>
#include <stdexcept>

#include <sodium.h>

namespace localcloud {
namespace {

// Store setting that holds the hex form of the token-signing key.
constexpr const char* SECRET_SETTING = "token_secret";

// The token secret of this store: kept with a data folder so that sessions
// survive a restart, made anew for an in-memory store.
std::string load_or_make_secret(Store& store) {
    // Reuses the stored key only when it is exactly 2 × KEYBYTES hex characters and decodes to
    // KEYBYTES bytes. Otherwise a new random key is made and stored, and tokens signed with the
    // old one no longer verify.
    if (const auto hex = store.setting(SECRET_SETTING); hex && hex->size() == crypto_auth_hmacsha256_KEYBYTES * 2) {
        std::string raw(crypto_auth_hmacsha256_KEYBYTES, '\0');
        std::size_t len = 0;
        if (sodium_hex2bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), hex->data(), hex->size(), nullptr,
                           &len, nullptr) == 0 &&
            len == raw.size()) {
            return raw;
        }
    }
    std::string raw(crypto_auth_hmacsha256_KEYBYTES, '\0');
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex writes a terminating NUL, hence the extra byte. pop_back removes it, so the
    // stored setting has exactly 2 × KEYBYTES characters.
    std::string hex(raw.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    hex.pop_back();
    store.set_setting(SECRET_SETTING, hex);
    return raw;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string hash_password(const std::string& password) {
    // The minimum Argon2id cost keeps resets fast; these are test accounts.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0) {
        // An exception here propagates out of apply_seed, which rolls the seed transaction back.
        throw std::runtime_error("password hashing failed");
    }
    return out;
}

}  // namespace

// Exact, case-sensitive match; any other name gives nullopt.
std::optional<Service> service_from_name(std::string_view name) {
    if (name == "auth") {
        return Service::Auth;
    }
    if (name == "firestore") {
        return Service::Firestore;
    }
    if (name == "functions") {
        return Service::Functions;
    }
    if (name == "site") {
        return Service::Site;
    }
    if (name == "updates") {
        return Service::Updates;
    }
    return std::nullopt;
}

Cloud::Cloud(Store store, Json seed)
    : m_store(std::move(store)), m_seed(std::move(seed)), m_signer(load_or_make_secret(m_store)) {
    std::lock_guard lock(m_mutex);
    // Only an empty store is seeded, so data kept from an earlier run is not overwritten.
    if (m_store.is_empty()) {
        apply_seed();
    }
}

void Cloud::apply_seed() {
    const Timestamp now = now_timestamp();
    // Users and documents are written in one transaction; any exception rolls it back and is
    // rethrown.
    m_store.begin();
    try {
        for (const auto& u : m_seed.value("users", Json::array())) {
            User user;
            user.uid = u.at("uid").get<std::string>();
            user.email = u.value("email", "");
            const std::string password = u.value("password", "");
            user.password_hash = password.empty() ? "" : hash_password(password);
            user.display_name = u.value("displayName", "");
            user.disabled = u.value("disabled", false);
            user.email_verified = u.value("emailVerified", true);
            // createdDaysAgo defaults to 30; e.g. 2 gives now minus 2 × 86,400,000 ms. The last
            // login starts equal to the creation time.
            user.created_at_ms = now_ms() - u.value("createdDaysAgo", 30LL) * 86400000LL;
            user.last_login_at_ms = user.created_at_ms;
            if (u.contains("google")) {
                user.google_sub = u["google"].value("sub", "");
                user.google_email = u["google"].value("email", "");
                user.google_name = u["google"].value("name", "");
            }
            m_store.put_user(user);
        }
        const std::string stamp = format_timestamp(now);
        const Json docs = m_seed.value("documents", Json::object());
        for (auto it = docs.begin(); it != docs.end(); ++it) {
            // Each seed key is a document path under the documents root, and both its create and
            // update time are the seed time.
            m_store.put_doc(
                StoredDoc{documents_root() + "/" + it.key(), encode_plain_fields(it.value(), now), stamp, stamp});
        }
        m_store.commit();
    } catch (...) {
        m_store.rollback();
        throw;
    }
}

// Rebuilds the store from the seed and returns faults, read counts, lockouts and token lifetime to
// their starting values.
void Cloud::reset() {
    std::lock_guard lock(m_mutex);
    m_store.clear_all();
    apply_seed();
    m_faults.clear();
    m_reads.clear();
    m_failed_logins.clear();
    m_token_lifetime = 3600;
}

void Cloud::set_fault(Service service, Fault fault) {
    std::lock_guard lock(m_mutex);
    m_faults[service] = std::move(fault);
}

void Cloud::clear_faults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

FaultAction Cloud::take_fault(Service service) {
    std::lock_guard lock(m_mutex);
    const auto it = m_faults.find(service);
    if (it == m_faults.end()) {
        return {};
    }
    Fault fault = it->second;
    // remaining counts requests: 1 affects only this request and 3 the next three. A value of zero
    // or below is never decremented, so that fault stays until cleared.
    if (it->second.remaining > 0 && --it->second.remaining == 0) {
        m_faults.erase(it);
    }
    FaultAction action;
    action.delay_ms = fault.delay_ms;
    action.refuse = fault.refuse;
    // With status 0 no reply is built, and only the delay and refusal apply.
    if (fault.status > 0) {
        const std::string_view status_name = status_name_for_http(fault.status);
        Reply r;
        switch (service) {
        case Service::Auth:
            // Each service gets its own error shape; an empty message falls back to the status
            // name.
            r = auth_error(fault.message.empty() ? std::string(status_name) : fault.message, fault.status);
            break;
        case Service::Firestore:
            r = firestore_error(
                fault.status, status_name,
                fault.message.empty() ? "Injected failure: " + std::string(status_name) : fault.message);
            break;
        case Service::Functions:
            r = function_error(status_name, fault.message.empty() ? std::string(status_name) : fault.message);
            break;
        case Service::Site:
        case Service::Updates:
            // Site and Updates answer in plain text rather than JSON.
            r.text = fault.message.empty() ? std::string(status_name) : fault.message;
            r.content_type = "text/plain; charset=utf-8";
            break;
        }
        r.status = fault.status;
        action.reply = std::move(r);
    }
    return action;
}

namespace {

Json plain_doc(const StoredDoc& d, const std::string& root) {
    // Strips the root and its slash from the stored name. For root R and name R/activaciones/a1,
    // path is "activaciones/a1" and id is "a1".
    const std::string path = d.name.substr(root.size() + 1);
    return {{"id", path.substr(path.rfind('/') + 1)},
            {"path", path},
            {"data", decode_fields(d.fields)},
            {"createTime", d.create_time},
            {"updateTime", d.update_time}};
}

}  // namespace

std::optional<Json> Cloud::read_document(std::string_view path) {
    std::lock_guard lock(m_mutex);
    const auto doc = m_store.get_doc(documents_root() + "/" + std::string(path));
    if (!doc) {
        return std::nullopt;
    }
    return plain_doc(*doc, documents_root());
}

Json Cloud::read_collection(std::string_view path) {
    std::lock_guard lock(m_mutex);
    const std::string full = documents_root() + "/" + std::string(path);
    const auto slash = full.rfind('/');
    // Splits at the last slash into parent and collection id, e.g. R/activaciones/a1/qsos gives
    // R/activaciones/a1 and qsos. The results are then ordered with compare_names.
    auto docs = m_store.list_docs(full.substr(0, slash), full.substr(slash + 1), false);
    std::sort(docs.begin(), docs.end(),
              [](const StoredDoc& a, const StoredDoc& b) { return compare_names(a.name, b.name) < 0; });
    Json out = Json::array();
    for (const auto& d : docs) {
        out.push_back(plain_doc(d, documents_root()));
    }
    return out;
}

void Cloud::put_document(std::string_view path, const Json& plain) {
    std::lock_guard lock(m_mutex);
    const Timestamp now = now_timestamp();
    const std::string name = documents_root() + "/" + std::string(path);
    const auto before = m_store.get_doc(name);
    const std::string stamp = format_timestamp(now);
    // An overwrite keeps the document's first create time and moves only the update time.
    m_store.put_doc(StoredDoc{name, encode_plain_fields(plain, now), before ? before->create_time : stamp, stamp});
}

bool Cloud::remove_document(std::string_view path) {
    std::lock_guard lock(m_mutex);
    const std::string name = documents_root() + "/" + std::string(path);
    // Checked before removal so the caller learns whether anything was deleted.
    const bool existed = m_store.get_doc(name).has_value();
    m_store.remove_doc(name);
    return existed;
}

Json Cloud::reports() {
    std::lock_guard lock(m_mutex);
    Json out = Json::array();
    for (const auto& r : m_store.reports()) {
        out.push_back({{"uid", r.uid}, {"receivedAt", r.received_at}, {"payload", r.payload}});
    }
    return out;
}

Json Cloud::reads() {
    std::lock_guard lock(m_mutex);
    return m_reads.to_json();
}

void Cloud::clear_reads() {
    std::lock_guard lock(m_mutex);
    m_reads.clear();
}

}  // namespace localcloud
