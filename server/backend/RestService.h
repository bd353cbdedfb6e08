#pragma once
// Runs checked table queries against the store under the row-level rules of
// the catalogue. Knows nothing of HTTP. Thread-safe (the database serialises).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "server/backend/RestQuery.h"

namespace tessaly::server {

class Database;

// Who is asking: a signed-in user, or the anon role (no user id).
struct Caller {
  std::optional<std::string> userId;
  bool isAnon() const { return !userId.has_value(); }
};

class RestService {
 public:
  explicit RestService(Database& db) : db_(db) {}

  // The visible rows matching the query, as a JSON array.
  Parsed<nlohmann::ordered_json> select(const TableDef& table, const ReadQuery& query, const Caller& caller);

  // Inserts one object or an array of objects. `columns` is the columns=
  // list when the request gave one. With `returning` set, answers the new
  // rows shaped by it; otherwise an empty array. All rows or none are stored.
  Parsed<nlohmann::ordered_json> insert(const TableDef& table, const nlohmann::json& body,
                                        const std::optional<std::vector<std::string>>& columns,
                                        const Caller& caller, const ReadQuery* returning);

  // Deletes the matching rows the caller may delete; rows of others simply
  // do not match. With `returning` set, answers the deleted rows.
  Parsed<nlohmann::ordered_json> remove(const TableDef& table, const std::vector<EqualityFilter>& filters,
                                        const Caller& caller, const ReadQuery* returning);

 private:
  Database& db_;
};

}  // namespace tessaly::server
