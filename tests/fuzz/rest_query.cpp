// The query of a /rest/v1/<table> request: "<table>?<query string>", the
// query string split into parameters as the HTTP layer does, then read
// against the catalogue. Whatever the text, a parsed query names only the
// table's own columns (and those of a related table it embeds), and an error
// prints as the JSON the route sends.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "FuzzCheck.h"
#include "server/backend/RestQuery.h"

namespace {

using namespace tessaly::server;

bool ownColumn(const TableDef& table, const ColumnDef* column) {
  return column && table.column(column->name) == column;
}

void checkQuery(const TableDef& table, const ReadQuery& query) {
  for (const ColumnDef* column : query.columns)
    tessaly::fuzz::check(ownColumn(table, column), "a selected column is not the table's");
  for (const EqualityFilter& filter : query.filters)
    tessaly::fuzz::check(ownColumn(table, filter.column), "a filtered column is not the table's");
  for (const OrderTerm& term : query.order)
    tessaly::fuzz::check(ownColumn(table, term.column), "an ordering column is not the table's");
  for (const EmbedSelection& embed : query.embeds) {
    tessaly::fuzz::check(embed.table && embed.relation && table.embed(embed.table->name) == embed.relation,
                         "an embedded table is not related");
    for (const ColumnDef* column : embed.columns)
      tessaly::fuzz::check(ownColumn(*embed.table, column), "an embedded column is not its table's");
  }
  tessaly::fuzz::check(query.offset >= 0 && (!query.limit || *query.limit >= 0),
                       "a negative limit or offset");
}

// What the route sends for an error: it must print, whatever text it quotes.
void printError(const RestError& error) {
  (void)error.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto mark = text.find('?');
  const std::string tableName = text.substr(0, mark);
  const TableDef* table = findTable(tableName);
  if (!table) table = findTable("feedback_posts");  // the table with an embed
  if (!table) tessaly::fuzz::fail("the catalogue has no feedback_posts table");
  QueryParams params;
  if (mark != std::string::npos) httplib::detail::parse_query_text(text.substr(mark + 1), params);

  const auto read = parseReadQuery(*table, params);
  if (const auto* query = std::get_if<ReadQuery>(&read))
    checkQuery(*table, *query);
  else
    printError(std::get<RestError>(read));
  const auto filters = parseFilters(*table, params);
  if (const auto* error = std::get_if<RestError>(&filters)) printError(*error);
  const auto select = params.find("select");
  if (select != params.end()) {
    const auto selection = parseSelection(*table, select->second);
    if (const auto* query = std::get_if<ReadQuery>(&selection)) checkQuery(*table, *query);
  }
  return 0;
}
