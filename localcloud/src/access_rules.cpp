/*
 * Decides whether a signed-in user, given by uid, may read or write a document path, reading the
 * other documents it needs through RuleReader. may_read and may_write take the path already split
 * into segments and choose a rule by its length and segment names; any other path is refused. An
 * activation is visible to its personal organiser, to admins or roster members of a linked entity,
 * to collaborators and their operators, and to admins of an entity that lists it as coorganised.
 * authorised_stations gathers the callsigns a user may log for, and a QSO write needs every
 * present version of the QSO to be the user's own, for one of those callsigns.
 */
#include "access_rules.hpp"

#include <algorithm>
#include <cctype>

namespace localcloud {
namespace {

const std::string ACTIVATIONS = "activaciones";
const std::string ENTITIES = "entidades";
const std::string USERS = "usuarios";
const std::string ROSTER = "operadoresIndicativo";
const std::string FLAGS_PATH = "configuracionPlataforma/flags";

// Returns an empty string for a missing field and for a non-string one alike, so callers treat
// empty as absent.
std::string text(const Json& fields, const char* name) {
    const auto it = fields.find(name);
    return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Trims blanks at both ends and upper-cases, so " ea4xyz " and "EA4XYZ" compare equal.
std::string callsign(const Json& fields, const char* name) {
    std::string value = text(fields, name);
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), blank));
    value.erase(std::find_if_not(value.rbegin(), value.rend(), blank).base(), value.end());
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
    return value;
}

// True only if the field is an array holding exactly that string; other entries are skipped and
// nothing is normalised.
bool list_holds(const Json& fields, const char* name, const std::string& value) {
    const auto it = fields.find(name);
    if (it == fields.end() || !it->is_array()) {
        return false;
    }
    return std::any_of(it->begin(), it->end(), [&](const Json& v) { return v.is_string() && v == value; });
}

// A collaborator's state; the reader's default for an absent one is "confirmado".
std::string collaborator_state(const Json& fields) {
    const auto it = fields.find("estado");
    // A value that is present but not a string gives "", which matches no state.
    return it == fields.end() || it->is_null() ? "confirmado" : (it->is_string() ? it->get<std::string>() : "");
}

std::string activation_path(const std::string& id) { return ACTIVATIONS + "/" + id; }

// A missing entity document gives false.
bool administers(RuleReader& data, const std::string& uid, const std::string& entity_id) {
    const auto entity = data.document(ENTITIES + "/" + entity_id);
    return entity && list_holds(*entity, "admins", uid);
}

// Existence alone is enough for may_see_activation; roster_grants also checks the entry's
// contents.
std::optional<Json> roster_of(RuleReader& data, const std::string& uid, const std::string& entity_id) {
    return data.document(ENTITIES + "/" + entity_id + "/" + ROSTER + "/" + uid);
}

bool roster_grants(RuleReader& data, const std::string& uid, const std::string& entity_id, const std::string& station) {
    const auto roster = roster_of(data, uid, entity_id);
    // The station is normalised but the list entries are compared as stored, so a lower-case entry
    // never matches.
    return roster && text(*roster, "estado") == "activo" && list_holds(*roster, "indicativosAutorizados", station);
}

// Only a boolean true counts; a missing document or any other type gives false.
bool roster_required(RuleReader& data) {
    const auto flags = data.document(FLAGS_PATH);
    if (!flags) {
        return false;
    }
    const auto it = flags->find("exigirRosterOperadores");
    return it != flags->end() && it->is_boolean() && it->get<bool>();
}

// An inactive or missing entity gives false. Once roster rules apply, through the explicit list or
// the platform flag, being an admin no longer authorises. administered is computed once by the
// caller rather than per collaborator.
bool entity_station_authorised(RuleReader& data, const std::string& uid, const std::string& entity_id,
                               const std::string& station, const std::vector<std::string>& administered) {
    const auto entity = data.document(ENTITIES + "/" + entity_id);
    if (!entity || text(*entity, "estado") != "activa") {
        return false;
    }
    if (list_holds(*entity, "indicativosConRosterExplicito", station) || roster_required(data)) {
        return roster_grants(data, uid, entity_id, station);
    }
    return std::find(administered.begin(), administered.end(), entity_id) != administered.end();
}

// Scans every entity document.
std::vector<std::string> administered_entities(RuleReader& data, const std::string& uid) {
    std::vector<std::string> ids;
    for (const auto& [id, fields] : data.collection(ENTITIES)) {
        if (list_holds(fields, "admins", uid)) {
            ids.push_back(id);
        }
    }
    return ids;
}

// A QSO write is the user's own QSO of a station they may log for.
bool qso_write_allowed(RuleReader& data, const std::string& uid, const std::string& activation_id,
                       const std::optional<Json>& before, const std::optional<Json>& after) {
    // Computed at most once, on the first version that passes the uid check, and shared by before
    // and after.
    std::optional<std::set<std::string>> stations;
    const auto allowed = [&](const Json& qso) {
        if (text(qso, "registradoPorUid") != uid) {
            return false;
        }
        if (!stations) {
            stations = authorised_stations(data, uid, activation_id);
        }
        return stations->contains(callsign(qso, "indicativoActivador"));
    };
    // A create has no before and a delete no after; each version that is present must pass on its
    // own.
    return (!before || allowed(*before)) && (!after || allowed(*after));
}

}  // namespace

bool may_see_activation(RuleReader& data, const std::string& uid, const std::string& activation_id) {
    const auto linked_to_entity = [&](const std::string& entity_id) {
        // An empty entity id links to nothing.
        return !entity_id.empty() && (administers(data, uid, entity_id) || roster_of(data, uid, entity_id));
    };
    if (const auto activation = data.document(activation_path(activation_id))) {
        const std::string entity_id = text(*activation, "entidadId");
        if (entity_id.empty() && text(*activation, "organizadorUid") == uid) {
            return true;
        }
        if (linked_to_entity(entity_id)) {
            return true;
        }
    }
    // Runs even when the activation document itself is missing.
    for (const auto& [id, collaborator] : data.collection(activation_path(activation_id) + "/colaboradores")) {
        if (text(collaborator, "uid") == uid || list_holds(collaborator, "operadoresUids", uid) ||
            linked_to_entity(text(collaborator, "entidadId"))) {
            return true;
        }
    }
    // A full scan of entities, so the cost grows with their number.
    for (const auto& [id, entity] : data.collection(ENTITIES)) {
        if (list_holds(entity, "admins", uid) && list_holds(entity, "activacionesCoorganizadas", activation_id)) {
            return true;
        }
    }
    return false;
}

std::set<std::string> authorised_stations(RuleReader& data, const std::string& uid, const std::string& activation_id) {
    std::set<std::string> stations;
    const auto activation = data.document(activation_path(activation_id));
    // A missing activation or an empty uid yields no stations.
    if (!activation || uid.empty()) {
        return stations;
    }
    const auto profile = data.document(USERS + "/" + uid);
    const std::string own = profile ? callsign(*profile, "indicativo") : std::string();
    const auto collaborators = data.collection(activation_path(activation_id) + "/colaboradores");
    const std::vector<std::string> administered = administered_entities(data, uid);
    const std::string entity_id = text(*activation, "entidadId");

    const bool confirmed_collaborator = std::any_of(collaborators.begin(), collaborators.end(), [&](const auto& c) {
        return text(c.second, "uid") == uid && collaborator_state(c.second) == "confirmado";
    });
    const bool personal_organiser = entity_id.empty() && text(*activation, "organizadorUid") == uid;
    // The user's own callsign counts only for a confirmed collaborator or the personal organiser.
    if (!own.empty() && (confirmed_collaborator || personal_organiser)) {
        stations.insert(own);
    }
    // Being listed as an operator grants the collaborator's callsign whatever that collaborator's
    // state is.
    for (const auto& [id, c] : collaborators) {
        const std::string station = callsign(c, "indicativo");
        if (!station.empty() && list_holds(c, "operadoresUids", uid)) {
            stations.insert(station);
        }
    }
    // Confirmed entity collaborators, gated by entity_station_authorised, e.g. roster-only when
    // the flag is set.
    for (const auto& [id, c] : collaborators) {
        const std::string station = callsign(c, "indicativo");
        const std::string collaborator_entity = text(c, "entidadId");
        if (!collaborator_entity.empty() && collaborator_state(c) == "confirmado" && !station.empty() &&
            entity_station_authorised(data, uid, collaborator_entity, station, administered)) {
            stations.insert(station);
        }
    }
    // The activation's own entity callsign comes only through the roster, never through being an
    // admin.
    if (!entity_id.empty()) {
        const auto entity = data.document(ENTITIES + "/" + entity_id);
        const std::string station = entity ? callsign(*entity, "indicativo") : std::string();
        if (!station.empty() && roster_grants(data, uid, entity_id, station)) {
            stations.insert(station);
        }
    }
    return stations;
}

// Example: {"activaciones","A1","qsos","Q9"} reaches the third rule and reduces to
// may_see_activation for A1.
bool may_read(RuleReader& data, const std::string& uid, const std::vector<std::string>& rel,
              const std::optional<Json>& doc) {
    if (rel.size() == 2 && rel[0] == USERS) {
        return rel[1] == uid;
    }
    if (rel.size() == 2 && rel[0] == ACTIVATIONS) {
        return may_see_activation(data, uid, rel[1]);
    }
    if (rel.size() == 4 && rel[0] == ACTIVATIONS && (rel[2] == "colaboradores" || rel[2] == "qsos")) {
        return may_see_activation(data, uid, rel[1]);
    }
    if (rel.size() == 4 && rel[0] == ACTIVATIONS && rel[2] == "importacionesAdif") {
        // When doc is absent, visibility of the activation alone decides.
        return may_see_activation(data, uid, rel[1]) && (!doc || text(*doc, "subidoPorUid") == uid);
    }
    // Entity documents are readable by any caller.
    if (rel.size() == 2 && rel[0] == ENTITIES) {
        return true;
    }
    if (rel.size() == 4 && rel[0] == ENTITIES && rel[2] == ROSTER) {
        return rel[3] == uid || administers(data, uid, rel[1]);
    }
    // Matches only the path configuracionPlataforma/flags.
    if (rel.size() == 2 && rel[0] + "/" + rel[1] == FLAGS_PATH) {
        return true;
    }
    return false;
}

// Only profiles, QSOs and ADIF imports are writable; every other path, activations and entities
// included, is refused.
bool may_write(RuleReader& data, const std::string& uid, const std::vector<std::string>& rel,
               const std::optional<Json>& before, const std::optional<Json>& after) {
    if (rel.size() == 2 && rel[0] == USERS) {
        // One's own profile, never deleted, never naming another account.
        return rel[1] == uid && after && (!after->contains("uid") || text(*after, "uid") == uid);
    }
    if (rel.size() == 4 && rel[0] == ACTIVATIONS && rel[2] == "qsos") {
        return qso_write_allowed(data, uid, rel[1], before, after);
    }
    if (rel.size() == 4 && rel[0] == ACTIVATIONS && rel[2] == "importacionesAdif") {
        // An absent version counts as the user's own, so creates and deletes depend on the other
        // version and on visibility.
        const auto own = [&](const std::optional<Json>& d) { return !d || text(*d, "subidoPorUid") == uid; };
        return own(before) && own(after) && may_see_activation(data, uid, rel[1]);
    }
    return false;
}

}  // namespace localcloud
