#pragma once
// Reads the query string of a /rest/v1 request into a checked query: every
// table and column name is resolved against the catalogue, so nothing from
// the request text reaches SQL except as a bound value. Pure functions.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/backend/TableCatalog.h"

namespace tessaly::server {

// An error in the table interface's JSON shape {code, message, details, hint}.
struct RestError {
  int status = 400;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;

  nlohmann::ordered_json toJson() const;
};

using QueryParams = std::multimap<std::string, std::string>;

struct EqualityFilter {
  const ColumnDef* column = nullptr;
  std::string value;  // as given; converted to the column's type when bound
};

struct OrderTerm {
  const ColumnDef* column = nullptr;
  bool descending = false;
  bool nullsFirst = false;
};

struct EmbedSelection {
  const TableDef* table = nullptr;
  const EmbedDef* relation = nullptr;
  std::vector<const ColumnDef*> columns;
};

struct ReadQuery {
  std::vector<const ColumnDef*> columns;
  std::vector<EmbedSelection> embeds;
  std::vector<EqualityFilter> filters;
  std::vector<OrderTerm> order;
  std::optional<std::int64_t> limit;
  std::int64_t offset = 0;
};

template <typename T>
using Parsed = std::variant<T, RestError>;

// select=, order=, limit=, offset= and `column=eq.value` filters. Other
// reserved words (columns=, on_conflict=) are left to the caller.
Parsed<ReadQuery> parseReadQuery(const TableDef& table, const QueryParams& params);

// The column list of select= alone ("*" when absent); embeds allowed.
Parsed<ReadQuery> parseSelection(const TableDef& table, const std::string& select);

// The `column=eq.value` filters alone.
Parsed<std::vector<EqualityFilter>> parseFilters(const TableDef& table, const QueryParams& params);

RestError unknownColumnError(const TableDef& table, const std::string& column);

}  // namespace tessaly::server
