// The stand-in's access rules for Firestore: who may read and write which
// document, written down in localcloud/README.md. They follow the desktop's
// own checks: a user sees an activation, its collaborators and its QSOs when
// something links them to it; logs, edits and deletes only QSOs they
// registered, for a station the activation rules let them log for; and reads
// and writes only their own profile. Pure over a RuleReader; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "values.hpp"

namespace localcloud {

// The documents the rules look at, by path relative to the database root
// ("activaciones/a1"), as plain JSON fields (timestamps as {"$timestamp"}).
class RuleReader {
public:
    virtual ~RuleReader() = default;
    virtual std::optional<Json> document(const std::string& path) = 0;
    // Every document of a collection: (id, fields).
    virtual std::vector<std::pair<std::string, Json>> collection(const std::string& path) = 0;
};

// `rel` is the document's path split into segments; `doc` its fields, or none
// when it does not exist.
bool may_read(RuleReader& data, const std::string& uid, const std::vector<std::string>& rel,
              const std::optional<Json>& doc);

// One write: the document before it and after it (none: absent / deleted).
bool may_write(RuleReader& data, const std::string& uid, const std::vector<std::string>& rel,
               const std::optional<Json>& before, const std::optional<Json>& after);

// Whether the user is linked to the activation: its personal organiser; an
// administrator of its organising entity or of an entity co-organising it;
// named in one of its collaborator documents (as the collaborator or an
// operator); an administrator of, or on the operator roster of, the entity of
// one of its collaborators or of its organising entity.
bool may_see_activation(RuleReader& data, const std::string& uid, const std::string& activation_id);

// The stations (upper-case call signs) the user may log for in the activation,
// by the same rule the desktop applies before it writes a QSO.
std::set<std::string> authorised_stations(RuleReader& data, const std::string& uid, const std::string& activation_id);

}  // namespace localcloud
