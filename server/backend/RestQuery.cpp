/*
 * Turns the query string of a table request into columns, embeds, filters, order terms and paging.
 * parseReadQuery runs these parts in turn and the first RestError ends the parse, so a caller gets
 * either a complete query or one error. The result refers to columns and tables by pointer into
 * the catalogue, so the TableDef passed in must outlive it.
 */
#include "server/backend/RestQuery.h"

#include <charconv>
#include <set>

namespace tessaly::server {
namespace {

// parseFilters passes over these keys. Any other key is taken as a column name, so an unknown
// parameter is answered as an unknown column.
const std::set<std::string> kReservedParams = {"select", "order",   "limit",
                                               "offset", "columns", "on_conflict"};

RestError parseError(const std::string& what, const std::string& text) {
  return {400, "PGRST100", "\"failed to parse " + what + " (" + text + ")\"", std::nullopt, std::nullopt};
}

// Splits at commas that are not inside parentheses.
std::optional<std::vector<std::string>> splitTopLevel(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    // A closing bracket without an opener fails at once, so ")(" is refused although its counts
    // balance.
    if (c == ')' && --depth < 0) return std::nullopt;
    if (c == ',' && depth == 0) {
      parts.push_back(current);
      current.clear();
    } else if (c != ' ') {
      // Spaces are dropped everywhere while nested commas and brackets stay: "id, notes(id, text)"
      // gives "id" and "notes(id,text)".
      current.push_back(c);
    }
  }
  if (depth != 0) return std::nullopt;
  // The last part is added even when empty, so "a," gives "a" and "", and parseSelection refuses
  // the empty one.
  parts.push_back(current);
  return parts;
}

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    // For the last part end is npos, and substr cuts the oversized count to what is left. Empty
    // text still yields one empty part, so words[0] in parseOrder exists.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::optional<std::int64_t> parseCount(const std::string& text) {
  std::int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end test is what refuses "10x".
  // Empty text gives an error code, and "-5" parses but is refused as negative.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// "*" or a list of plain column names of `table`.
Parsed<std::vector<const ColumnDef*>> resolveColumns(const TableDef& table,
                                                     const std::vector<std::string>& names) {
  std::vector<const ColumnDef*> columns;
  for (const auto& name : names) {
    if (name == "*") {
      for (const auto& column : table.columns) columns.push_back(&column);
    } else if (const ColumnDef* column = table.column(name)) {
      columns.push_back(column);
    } else {
      return unknownColumnError(table, name);
    }
  }
  return columns;
}

Parsed<EmbedSelection> parseEmbed(const TableDef& table, const std::string& item) {
  // The caller has already found a '(' in the item, so `open` is a real index and back() has a
  // character to read.
  const auto open = item.find('(');
  if (item.back() != ')') return parseError("select", item);
  const std::string childName = item.substr(0, open);
  const TableDef* child = findTable(childName);
  const EmbedDef* relation = table.embed(childName);
  if (!child || !relation)
    return RestError{400, "PGRST200",
                     "Could not find a relationship between '" + table.name + "' and '" + childName +
                         "' in the schema cache",
                     std::nullopt, std::nullopt};
  // Keeps what is between the brackets: in "notes(id,text)" open is 5 and the size 14, so 7
  // characters are taken from index 6.
  const auto inner = splitTopLevel(item.substr(open + 1, item.size() - open - 2));
  if (!inner) return parseError("select", item);
  // Embeds go one level deep: a bracketed item in here is looked up as a column name of the child.
  auto columns = resolveColumns(*child, *inner);
  if (auto* error = std::get_if<RestError>(&columns)) return *error;
  return EmbedSelection{child, relation, std::get<std::vector<const ColumnDef*>>(columns)};
}

Parsed<std::vector<OrderTerm>> parseOrder(const TableDef& table, const std::string& text) {
  std::vector<OrderTerm> terms;
  for (const auto& termText : splitOn(text, ',')) {
    const auto words = splitOn(termText, '.');
    const ColumnDef* column = table.column(words[0]);
    if (!column) return unknownColumnError(table, words[0]);
    OrderTerm term{column, false, false};
    bool nullsGiven = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      // The direction counts only as the first word after the column, and the nulls placement only
      // once. So "a.desc.nullslast" and "a.nullsfirst" pass, but "a.nullsfirst.desc" is an error.
      if (i == 1 && (words[i] == "asc" || words[i] == "desc"))
        term.descending = words[i] == "desc";
      else if (!nullsGiven && (words[i] == "nullsfirst" || words[i] == "nullslast"))
        term.nullsFirst = words[i] == "nullsfirst", nullsGiven = true;
      else
        return parseError("order", termText);
    }
    // Nulls sort as the largest value unless the query says otherwise.
    if (!nullsGiven) term.nullsFirst = term.descending;
    terms.push_back(term);
  }
  return terms;
}

}  // namespace

nlohmann::ordered_json RestError::toJson() const {
  auto nullable = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  // The status is left out of the body, since it travels as the HTTP status. Missing details and
  // hint are written as null, so the four keys are present in each error.
  return {{"code", code}, {"message", message}, {"details", nullable(details)}, {"hint", nullable(hint)}};
}

RestError unknownColumnError(const TableDef& table, const std::string& column) {
  return {400, "42703", "column " + table.name + "." + column + " does not exist", std::nullopt,
          std::nullopt};
}

Parsed<ReadQuery> parseSelection(const TableDef& table, const std::string& select) {
  const auto items = splitTopLevel(select.empty() ? "*" : select);
  if (!items) return parseError("select", select);
  ReadQuery query;
  for (const auto& item : *items) {
    if (item.empty()) return parseError("select", select);
    if (item.find('(') != std::string::npos) {
      auto embed = parseEmbed(table, item);
      if (auto* error = std::get_if<RestError>(&embed)) return *error;
      query.embeds.push_back(std::get<EmbedSelection>(embed));
      continue;
    }
    auto columns = resolveColumns(table, {item});
    if (auto* error = std::get_if<RestError>(&columns)) return *error;
    // Duplicates are kept, so "id,*" lists id twice; the rows are later filled by column name, so
    // it still appears once in the answer.
    for (const ColumnDef* column : std::get<std::vector<const ColumnDef*>>(columns))
      query.columns.push_back(column);
  }
  return query;
}

Parsed<std::vector<EqualityFilter>> parseFilters(const TableDef& table, const QueryParams& params) {
  std::vector<EqualityFilter> filters;
  for (const auto& [key, value] : params) {
    if (kReservedParams.count(key)) continue;
    const ColumnDef* column = table.column(key);
    if (!column) return unknownColumnError(table, key);
    // Searching from position 0 only makes this a prefix test. The rest stays text, so "eq.5"
    // keeps "5" and "eq." keeps an empty string; conversion to the column's type happens when the
    // WHERE clause is built.
    if (value.rfind("eq.", 0) != 0) return parseError("filter", key + "=" + value);
    filters.push_back({column, value.substr(3)});
  }
  return filters;
}

Parsed<ReadQuery> parseReadQuery(const TableDef& table, const QueryParams& params) {
  const auto select = params.find("select");
  auto parsed = parseSelection(table, select == params.end() ? "*" : select->second);
  if (std::holds_alternative<RestError>(parsed)) return parsed;
  ReadQuery query = std::get<ReadQuery>(std::move(parsed));

  auto filters = parseFilters(table, params);
  if (auto* error = std::get_if<RestError>(&filters)) return *error;
  query.filters = std::get<std::vector<EqualityFilter>>(filters);

  if (const auto order = params.find("order"); order != params.end()) {
    auto terms = parseOrder(table, order->second);
    if (auto* error = std::get_if<RestError>(&terms)) return *error;
    query.order = std::get<std::vector<OrderTerm>>(terms);
  }
  if (const auto limit = params.find("limit"); limit != params.end()) {
    // An absent limit stays nullopt and means no limit, so a limit that can't be read must be an
    // error here and not fall through as nullopt.
    query.limit = parseCount(limit->second);
    if (!query.limit) return parseError("limit", limit->second);
  }
  if (const auto offset = params.find("offset"); offset != params.end()) {
    const auto value = parseCount(offset->second);
    if (!value) return parseError("offset", offset->second);
    query.offset = *value;
  }
  return query;
}

}  // namespace tessaly::server
