/*
 * Runs reads, inserts and deletes on the database under each table's access rules. The rule and
 * the caller give a Visibility, which either ends the work with an empty answer or adds a user_id
 * condition to the WHERE clause. Inserts are planned, converted and checked against the insert
 * rule before the first statement runs. SQL text is put together from catalogue names and question
 * marks, while request values travel in a parameter list that must grow in the same order.
 * RowReader shapes the rows for all three operations and reads embedded children under their own
 * table's rule.
 */
#include "server/backend/RestService.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "server/backend/Crypto.h"
#include "server/store/Clock.h"
#include "server/store/Database.h"

namespace tessaly::server {
namespace {

// None means that no row may be touched, so callers must stop before running SQL. OwnRows needs a
// caller with a userId, because the code that acts on it dereferences that field.
enum class Visibility { None, All, OwnRows };

// OwnRows is returned only when the caller isn't anonymous; whereOf and readChildren rely on this
// when they dereference userId.
Visibility readVisibility(const TableDef& table, const Caller& caller) {
  switch (table.read) {
    case ReadRule::Anyone:
      return Visibility::All;
    case ReadRule::SignedIn:
      return caller.isAnon() ? Visibility::None : Visibility::All;
    case ReadRule::OwnRows:
      return caller.isAnon() ? Visibility::None : Visibility::OwnRows;
    case ReadRule::Nobody:
      return Visibility::None;
  }
  // Reached only with a value outside the enum, and then grants nothing.
  return Visibility::None;
}

// Here and in permissionError an anonymous caller gets 401, as signing in might help, and a
// signed-in one gets 403.
RestError rowSecurityError(const TableDef& table, const Caller& caller) {
  return {caller.isAnon() ? 401 : 403, "42501",
          "new row violates row-level security policy for table \"" + table.name + "\"", std::nullopt,
          std::nullopt};
}

RestError permissionError(const TableDef& table, const Caller& caller) {
  return {caller.isAnon() ? 401 : 403, "42501", "permission denied for table " + table.name, std::nullopt,
          std::nullopt};
}

// `shown` goes into the message unchanged, so valueFromText adds quotes itself while valueFromJson
// passes bare JSON such as true or 1.5.
RestError typeError(const ColumnDef& column, const std::string& shown) {
  const char* typeName = column.type == ColumnType::Integer ? "integer"
                         : column.type == ColumnType::Uuid  ? "uuid"
                         : column.type == ColumnType::Text  ? "text"
                                                            : "timestamp with time zone";
  return {400, "22P02", std::string("invalid input syntax for type ") + typeName + ": " + shown, std::nullopt,
          std::nullopt};
}

RestError notNullError(const TableDef& table, const ColumnDef& column) {
  return {400, "23502",
          "null value in column \"" + column.name + "\" of relation \"" + table.name +
              "\" violates not-null constraint",
          std::nullopt, std::nullopt};
}

// Converts both filter values and JSON strings, so an integer column accepts "42" in quotes in an
// insert body just as it does in a filter.
Parsed<SqlValue> valueFromText(const ColumnDef& column, const std::string& text) {
  switch (column.type) {
    case ColumnType::Integer: {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // from_chars takes a leading minus but no plus sign or spaces, and it reports overflow. With
      // the end test, "12a", "+5", an empty string and 99999999999999999999 all become type
      // errors.
      if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return typeError(column, "\"" + text + "\"");
      return SqlValue(value);
    }
    case ColumnType::Uuid: {
      if (!isUuid(text)) return typeError(column, "\"" + text + "\"");
      // SQL compares the ids as text and randomUuid writes lower case, so an upper-case id in a
      // filter would otherwise miss its row.
      std::string lower = text;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return SqlValue(lower);
    }
    default:
      return SqlValue(text);
  }
}

// A JSON value of an insert body, checked against its column.
Parsed<SqlValue> valueFromJson(const TableDef& table, const ColumnDef& column, const nlohmann::json& value) {
  // An explicit null is never replaced by the column's default; defaults apply only to columns
  // that were not given.
  if (value.is_null()) {
    if (!column.nullable) return notNullError(table, column);
    return SqlValue(nullptr);
  }
  if (column.type == ColumnType::Integer && value.is_number_integer())
    return SqlValue(value.get<std::int64_t>());
  if (!value.is_string()) return typeError(column, value.dump());
  return valueFromText(column, value.get<std::string>());
}

// Called once per row and column, so each new row gets its own UUID. nullopt covers both a column
// without a default and a default that is not produced here; rowValues tells them apart by testing
// for ColumnDefault::None.
std::optional<SqlValue> fallbackValue(const ColumnDef& column) {
  switch (column.fallback) {
    case ColumnDefault::RandomUuid:
      return SqlValue(randomUuid());
    case ColumnDefault::Now:
      return SqlValue(isoNow());
    case ColumnDefault::Open:
      return SqlValue(std::string("open"));
    case ColumnDefault::Feature:
      return SqlValue(std::string("feature"));
    default:
      return std::nullopt;
  }
}

nlohmann::ordered_json jsonOf(const SqlValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  // SQL null ends here, as does any kind of value other than integer, real or text.
  return nullptr;
}

std::string columnList(const std::vector<const ColumnDef*>& columns) {
  // rowid comes first, so the column at index i of the list is at index i + 1 of the result row,
  // which shapeRow depends on.
  std::string list = "rowid";
  for (const ColumnDef* column : columns) list += ", " + quoted(column->name);
  return list;
}

// Keeps clauses and values in step: each clause holds one question mark and its value is appended
// in the same call. Two calls give " WHERE a = ? AND b = ?"; without a call sql stays empty and
// restricts nothing.
struct Where {
  std::string sql;
  std::vector<SqlValue> params;
  void add(const std::string& clause, SqlValue value) {
    sql += sql.empty() ? " WHERE " : " AND ";
    sql += clause;
    params.push_back(std::move(value));
  }
};

// The WHERE clause of the filters plus the caller's own-rows restriction.
Parsed<Where> whereOf(const std::vector<EqualityFilter>& filters, Visibility visibility,
                      const Caller& caller) {
  Where where;
  for (const auto& filter : filters) {
    auto value = valueFromText(*filter.column, filter.value);
    if (auto* error = std::get_if<RestError>(&value)) return *error;
    where.add(quoted(filter.column->name) + " = ?", std::get<SqlValue>(value));
  }
  // Joined by AND, so no filter can widen the result past the caller's own rows. The table must
  // have a user_id column. Visibility::None adds no condition here, so callers have to handle it
  // before they use the clause.
  if (visibility == Visibility::OwnRows) where.add("\"user_id\" = ?", *caller.userId);
  return where;
}

std::string orderSql(const std::vector<OrderTerm>& order) {
  std::string sql = " ORDER BY ";
  for (const auto& term : order)
    sql += quoted(term.column->name) + (term.descending ? " DESC" : " ASC") +
           (term.nullsFirst ? " NULLS FIRST, " : " NULLS LAST, ");
  // rowid breaks ties, so pages cut by LIMIT and OFFSET follow one fixed order. It also ends the
  // list after the last comma, and keeps the clause valid when there are no terms: one descending
  // term gives " ORDER BY "a" DESC NULLS FIRST, rowid".
  return sql + "rowid";
}

// Reads rows and nests their children by recursion: read calls shapeRow, which calls readChildren
// for each embed, which calls read on the child table. It keeps only references to the database
// and the caller, so it is used as a short-lived temporary.
class RowReader {
 public:
  RowReader(Database& db, const Caller& caller) : db_(db), caller_(caller) {}

  // Rows of `table` shaped by `shape` (columns and embeds), from a query that
  // selects rowid first and then every column of the table.
  nlohmann::ordered_json read(const TableDef& table, const ReadQuery& shape, const std::string& tail,
                              const std::vector<SqlValue>& params) {
    // All columns are fetched, not just the selected ones, because an embed needs its parent key
    // even when the client left that column out.
    std::vector<const ColumnDef*> all;
    for (const auto& column : table.columns) all.push_back(&column);
    const auto rows = db_.query("SELECT " + columnList(all) + " FROM " + quoted(table.name) + tail, params);
    auto result = nlohmann::ordered_json::array();
    for (const auto& row : rows) result.push_back(shapeRow(table, shape, row));
    return result;
  }

 private:
  nlohmann::ordered_json shapeRow(const TableDef& table, const ReadQuery& shape, const SqlRow& row) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Looks a value up by its column's place in table.columns, the order in which read selected
    // them. The returned reference points into `row`.
    auto valueOf = [&](const std::string& name) -> const SqlValue& {
      for (std::size_t i = 0; i < table.columns.size(); ++i)
        if (table.columns[i].name == name) return row[i + 1];
      throw std::logic_error("column outside the catalogue: " + name);
    };
    for (const ColumnDef* column : shape.columns) object[column->name] = jsonOf(valueOf(column->name));
    // Each embed runs its own query per parent row, so 20 rows with two embeds can cost 40 more
    // queries.
    for (const auto& embed : shape.embeds)
      object[embed.table->name] = readChildren(embed, valueOf(embed.relation->parentColumn));
    return object;
  }

  nlohmann::ordered_json readChildren(const EmbedSelection& embed, const SqlValue& parentKey) {
    const Visibility visibility = readVisibility(*embed.table, caller_);
    // The child table's own read rule decides. Children the caller may not see show up as an empty
    // array and do not make the parent row fail.
    if (visibility == Visibility::None) return nlohmann::ordered_json::array();
    Where where;
    where.add(quoted(embed.relation->childColumn) + " = ?", parentKey);
    if (visibility == Visibility::OwnRows) where.add("\"user_id\" = ?", *caller_.userId);
    // This shape has no embeds, which ends the recursion one level below the parent.
    ReadQuery shape;
    shape.columns = embed.columns;
    return read(*embed.table, shape, where.sql + " ORDER BY rowid", where.params);
  }

  Database& db_;
  const Caller& caller_;
};

// Maps SQLite's extended result codes to the interface's errors: 409 for a duplicate key or a
// broken foreign key, 400 for a missing value.
RestError constraintError(const TableDef& table, const SqlError& error) {
  const std::string text = error.what();
  if (error.extendedCode == SQLITE_CONSTRAINT_UNIQUE || error.extendedCode == SQLITE_CONSTRAINT_PRIMARYKEY) {
    // "UNIQUE constraint failed: t.a, t.b" names the columns of the key.
    std::string name = table.name;
    const std::string prefix = table.name + ".";
    // For table t and "UNIQUE constraint failed: t.a, t.b" the loop picks out a and then b, so the
    // name grows to "t_a_b" and is reported as "t_a_b_key".
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      const auto start = at + prefix.size();
      name += "_" + text.substr(start, text.find_first_of(", ", start) - start);
    }
    return {409, "23505", "duplicate key value violates unique constraint \"" + name + "_key\"", std::nullopt,
            std::nullopt};
  }
  if (error.extendedCode == SQLITE_CONSTRAINT_FOREIGNKEY)
    return {409, "23503",
            "insert or update on table \"" + table.name + "\" violates foreign key constraint \"" +
                table.foreignKeyName + "\"",
            std::nullopt, std::nullopt};
  if (error.extendedCode == SQLITE_CONSTRAINT_NOTNULL)
    return {400, "23502", "null value violates not-null constraint", std::nullopt, std::nullopt};
  // Any other SQL error is no fault of the row's values that this function can name, so it goes on
  // to the caller as an exception.
  throw error;
}

// `keys` holds the columns the request may set, each one found in the table and writable by
// clients; `rows` holds the JSON objects, whose values are not yet checked.
struct InsertPlan {
  std::vector<std::string> keys;
  std::vector<nlohmann::json> rows;
};

Parsed<InsertPlan> planInsert(const TableDef& table, const nlohmann::json& body,
                              const std::optional<std::vector<std::string>>& columns, const Caller& caller) {
  InsertPlan plan;
  // A single object is handled as a list of one. An empty array gives a plan without rows, and the
  // insert then succeeds and stores nothing.
  if (body.is_object()) plan.rows.push_back(body);
  if (body.is_array()) plan.rows.assign(body.begin(), body.end());
  if (!body.is_object() && !body.is_array())
    return RestError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
  for (const auto& row : plan.rows)
    if (!row.is_object())
      return RestError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
  if (columns) {
    // With an explicit list the rows need not agree: keys outside the list are ignored, and a
    // listed key missing from a row is treated as not given.
    plan.keys = *columns;
  } else if (!plan.rows.empty()) {
    for (const auto& item : plan.rows.front().items()) plan.keys.push_back(item.key());
    for (const auto& row : plan.rows) {
      // Equal size plus every key present means the same set in any order. After a first row {a,
      // b}, a row {b, a} passes and {a, c} fails on b.
      bool same = row.size() == plan.keys.size();
      for (const auto& key : plan.keys) same = same && row.contains(key);
      if (!same) return RestError{400, "PGRST102", "All object keys must match", std::nullopt, std::nullopt};
    }
  }
  for (const auto& key : plan.keys) {
    const ColumnDef* column = table.column(key);
    if (!column)
      return RestError{400, "PGRST204",
                       "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache",
                       std::nullopt, std::nullopt};
    // One column that clients may not write refuses the whole request, even if the value sent for
    // it is null.
    if (!column->clientWritable) return permissionError(table, caller);
  }
  return plan;
}

// `userId` points at the value about to be stored, or is null when the row sets no user_id.
bool insertAllowed(const TableDef& table, const Caller& caller, const SqlValue* userId) {
  // The type test must come before std::get, which throws when the variant holds a null instead of
  // text.
  const bool ownUser = userId && !caller.isAnon() && std::holds_alternative<std::string>(*userId) &&
                       std::get<std::string>(*userId) == *caller.userId;
  switch (table.insert) {
    case InsertRule::Nobody:
      return false;
    case InsertRule::OwnRows:
      return ownUser;
    case InsertRule::OwnRowsOrNullUser:
      // A row without an owner is open to every caller, anonymous ones included, but a row naming
      // another user is still refused.
      return ownUser || !userId || isNull(*userId);
  }
  return false;
}

using RowValues = std::vector<std::pair<const ColumnDef*, SqlValue>>;

// The full column values of one new row, defaults filled in.
Parsed<RowValues> rowValues(const TableDef& table, const InsertPlan& plan, const nlohmann::json& row) {
  RowValues values;
  for (const auto& column : table.columns) {
    // A column must be both in the plan's keys and in this row; otherwise it falls through to its
    // default.
    const bool given = std::find(plan.keys.begin(), plan.keys.end(), column.name) != plan.keys.end() &&
                       row.contains(column.name);
    if (given) {
      auto value = valueFromJson(table, column, row[column.name]);
      if (auto* error = std::get_if<RestError>(&value)) return *error;
      values.emplace_back(&column, std::get<SqlValue>(value));
    } else if (auto fallback = fallbackValue(column)) {
      values.emplace_back(&column, *fallback);
    } else if (column.fallback == ColumnDefault::None && !column.nullable) {
      // A nullable column, or one whose default fallbackValue does not produce, is simply left out
      // of the values, and SQLite fills it in.
      return notNullError(table, column);
    }
  }
  return values;
}

// Every row's values, checked against its column types and the insert rule.
Parsed<std::vector<RowValues>> checkedRows(const TableDef& table, const InsertPlan& plan,
                                           const Caller& caller) {
  std::vector<RowValues> rows;
  for (const auto& row : plan.rows) {
    auto values = rowValues(table, plan, row);
    if (auto* error = std::get_if<RestError>(&values)) return *error;
    auto& checked = std::get<RowValues>(values);
    // Looked up after the defaults are in place, so the insert rule judges the value that will be
    // stored. One refused row refuses the whole request.
    const SqlValue* userId = nullptr;
    for (const auto& [column, value] : checked)
      if (column->name == "user_id") userId = &value;
    if (!insertAllowed(table, caller, userId)) return rowSecurityError(table, caller);
    rows.push_back(std::move(checked));
  }
  return rows;
}

std::int64_t insertRow(Database& db, const TableDef& table, const RowValues& values) {
  std::string names, marks;
  std::vector<SqlValue> params;
  // Names, marks and parameters are built in the same pass so that their positions agree: two
  // columns give two names, "?, ?" and two values.
  for (const auto& [column, value] : values) {
    names += (names.empty() ? "" : ", ") + quoted(column->name);
    marks += marks.empty() ? "?" : ", ?";
    params.push_back(value);
  }
  return db.execute("INSERT INTO " + quoted(table.name) + " (" + names + ") VALUES (" + marks + ")", params)
      .lastInsertRowId;
}

}  // namespace

Parsed<nlohmann::ordered_json> RestService::select(const TableDef& table, const ReadQuery& query,
                                                   const Caller& caller) {
  const Visibility visibility = readVisibility(table, caller);
  // Filters are converted before the visibility test, so a malformed value is an error even for a
  // caller who may see no rows.
  auto where = whereOf(query.filters, visibility, caller);
  if (auto* error = std::get_if<RestError>(&where)) return *error;
  if (visibility == Visibility::None) return nlohmann::ordered_json::array();
  Where clauses = std::get<Where>(std::move(where));
  std::string tail = clauses.sql + orderSql(query.order) + " LIMIT ? OFFSET ?";
  // SQLite takes a negative LIMIT as no limit, so -1 stands in for an absent one. These two values
  // follow the WHERE values because their marks come last: one filter with limit 10 and offset 20
  // binds the filter value, 10, 20.
  clauses.params.push_back(query.limit.value_or(-1));
  clauses.params.push_back(query.offset);
  return RowReader(db_, caller).read(table, query, tail, clauses.params);
}

Parsed<nlohmann::ordered_json> RestService::insert(const TableDef& table, const nlohmann::json& body,
                                                   const std::optional<std::vector<std::string>>& columns,
                                                   const Caller& caller, const ReadQuery* returning) {
  // Planning and checking finish for all rows before the transaction starts, so a request refused
  // here has written nothing.
  auto planned = planInsert(table, body, columns, caller);
  if (auto* error = std::get_if<RestError>(&planned)) return *error;
  auto checked = checkedRows(table, std::get<InsertPlan>(planned), caller);
  if (auto* error = std::get_if<RestError>(&checked)) return *error;
  const auto& newRows = std::get<std::vector<RowValues>>(checked);
  // New rows are read back under the read rule: a row the caller may write
  // but not read (a log line) cannot be returned.
  if (returning && readVisibility(table, caller) == Visibility::None && !newRows.empty())
    return rowSecurityError(table, caller);

  auto result = nlohmann::ordered_json::array();
  try {
    // One transaction covers all the rows and the reading back, so the batch is not split over
    // several.
    db_.transaction([&] {
      for (const auto& values : newRows) {
        const std::int64_t rowId = insertRow(db_, table, values);
        if (!returning) continue;
        // Reading the row back by its rowid returns what was stored, with the defaults that SQLite
        // filled in.
        for (auto& row : RowReader(db_, caller).read(table, *returning, " WHERE rowid = ?", {rowId}))
          result.push_back(std::move(row));
      }
    });
  } catch (const SqlError& error) {
    // Only constraint failures become an answer; constraintError throws other SQL errors on from
    // here.
    return constraintError(table, error);
  }
  return result;
}

Parsed<nlohmann::ordered_json> RestService::remove(const TableDef& table,
                                                   const std::vector<EqualityFilter>& filters,
                                                   const Caller& caller, const ReadQuery* returning) {
  // Deleting has its own rule, and only None or OwnRows can result, so each DELETE carries the
  // user_id condition.
  Visibility scope = Visibility::None;
  if (table.remove == DeleteRule::OwnRows && !caller.isAnon()) scope = Visibility::OwnRows;
  auto where = whereOf(filters, scope, caller);
  if (auto* error = std::get_if<RestError>(&where)) return *error;
  auto result = nlohmann::ordered_json::array();
  // A caller without the right to delete gets an empty result and no error, as if no row had
  // matched.
  if (scope == Visibility::None) return result;
  const Where& clauses = std::get<Where>(where);
  db_.transaction([&] {
    // The rows have to be read before they are deleted. Using the same clause and parameters
    // inside one transaction keeps the rows returned and the rows deleted the same.
    if (returning) result = RowReader(db_, caller).read(table, *returning, clauses.sql, clauses.params);
    db_.execute("DELETE FROM " + quoted(table.name) + clauses.sql, clauses.params);
  });
  return result;
}

}  // namespace tessaly::server
