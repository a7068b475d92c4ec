// The stand-in's services behind the HTTP layer: Auth, Firestore, Functions,
// the seed, fault injection state and the test controls' reads. Every public
// member may be called from any server thread; one lock guards the state.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "read_log.hpp"
#include "store.hpp"
#include "tokens.hpp"

namespace localcloud {

inline constexpr std::string_view PROJECT_ID = "varlune-local";
inline constexpr std::string_view REGION = "us-central1";

// One HTTP answer, independent of the server library.
struct Reply {
    int status = 200;
    Json body;  // sent as JSON unless `text` is set
    std::optional<std::string> text;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
};

// Which service a fault applies to.
enum class Service { Auth, Firestore, Functions, Site, Updates };
std::optional<Service> service_from_name(std::string_view name);

struct Fault {
    int status = 0;       // answer with this HTTP status (0: answer normally)
    int remaining = 1;    // requests still affected; negative: until cleared
    int delay_ms = 0;     // wait before answering
    bool refuse = false;  // close the connection without an answer
    std::string message;  // error message for `status` (a service default when empty)
};

// What a fault does to one request, decided when the request arrives.
struct FaultAction {
    int delay_ms = 0;
    bool refuse = false;
    std::optional<Reply> reply;
};

struct GoogleAccount {
    std::string sub;
    std::string email;  // may be empty
    std::string name;   // may be empty
};

class Cloud {
public:
    // `seed` is the parsed seed file; when the store is empty it is applied now.
    Cloud(Store store, Json seed);

    // Auth: POST accounts:<op> and the securetoken refresh (form body).
    Reply auth(std::string_view op, const Json& body);
    Reply refresh(std::string_view form_body);
    // Firestore: `parent_suffix` is what follows ".../documents" before ":<method>".
    Reply firestore(std::string_view project, std::string_view database, std::string_view parent_suffix,
                    std::string_view method, const Json& body, std::string_view authorization);
    Reply function(std::string_view project, std::string_view name, const Json& body, std::string_view authorization);

    // The Google test accounts the sign-in page offers, and a Google ID token for one.
    std::vector<GoogleAccount> google_accounts();
    std::optional<std::string> google_id_token(std::string_view sub);

    // Test controls.
    void reset();
    void set_fault(Service service, Fault fault);
    void clear_faults();
    FaultAction take_fault(Service service);
    std::optional<Json> read_document(std::string_view path);  // plain form, or none
    Json read_collection(std::string_view path);               // [{id, path, data}]
    void put_document(std::string_view path, const Json& plain);
    bool remove_document(std::string_view path);
    Json reports();
    // Document reads as Firestore bills them, per request and in total (read_log.hpp).
    Json reads();
    void clear_reads();
    bool set_user_disabled(std::string_view uid_or_email, bool disabled);
    void set_token_lifetime(int seconds);

    std::string documents_root() const;  // projects/P/databases/(default)/documents

private:
    // Applies the seed to an empty store (caller holds the lock).
    void apply_seed();
    Reply issue_tokens(User& user, std::string_view provider, Json extra);
    std::string id_token_for(const User& user, std::string_view provider);
    Reply lookup(const Json& body);
    Reply sign_in_with_password(const Json& body);
    Reply sign_in_with_idp(const Json& body);
    // The uid of a valid bearer token, or the error reply.
    std::expected<std::string, Reply> caller(std::string_view authorization, bool functions_style);

    Reply batch_get(const Json& body, const std::string& uid);
    Reply commit(const Json& body, const std::string& uid);
    Reply run_query(const std::string& parent, const Json& body, const std::string& uid);

    Reply call_listar_colaboradas(const std::string& uid);
    Reply call_qrz_lookup(const Json& data);
    Reply call_reportar_error(const Json& data, const std::string& uid);

    std::mutex m_mutex;
    Store m_store;
    Json m_seed;
    TokenSigner m_signer;
    int m_token_lifetime = 3600;
    std::map<Service, Fault> m_faults;
    ReadLog m_reads;
    std::map<std::string, std::pair<int, std::chrono::steady_clock::time_point>> m_failed_logins;
};

// Firestore-style error reply ({"error": {code, message, status}}).
Reply firestore_error(int http_status, std::string_view status, std::string_view message);
// Auth error reply ({"error": {code, message, errors}}).
Reply auth_error(std::string_view message, int http_status = 400);
// Callable-function error reply ({"error": {status, message}}).
Reply function_error(std::string_view status, std::string_view message);
// The canonical status name and HTTP status of a fault status code.
std::string_view status_name_for_http(int http_status);

}  // namespace localcloud
