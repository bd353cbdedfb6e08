#pragma once
// The allow-list of tables and columns reachable through /rest/v1, with the
// row-level rules of each table. SQL names come only from here, never from
// the request text.

#include <string>
#include <vector>

namespace tessaly::server {

enum class ColumnType { Integer, Text, Uuid, Timestamp };

// How a column gets its value when an insert leaves it out.
enum class ColumnDefault { None, RowNumber, RandomUuid, Now, Open, Feature };

struct ColumnDef {
  std::string name;
  ColumnType type = ColumnType::Text;
  bool nullable = false;
  bool clientWritable = false;  // may appear in an insert body
  ColumnDefault fallback = ColumnDefault::None;
};

enum class ReadRule { Anyone, SignedIn, OwnRows, Nobody };
enum class InsertRule { Nobody, OwnRows, OwnRowsOrNullUser };
enum class DeleteRule { Nobody, OwnRows };

// A one-to-many relation reachable by embedding: rows of `childTable` whose
// `childColumn` equals this table's `parentColumn`.
struct EmbedDef {
  std::string childTable;
  std::string childColumn;
  std::string parentColumn;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  ReadRule read = ReadRule::Nobody;
  InsertRule insert = InsertRule::Nobody;
  DeleteRule remove = DeleteRule::Nobody;
  std::vector<EmbedDef> embeds;
  // The foreign key of this table, named as the database would ("" = none).
  std::string foreignKeyName;

  const ColumnDef* column(const std::string& name) const;
  const EmbedDef* embed(const std::string& childTable) const;
};

// nullptr for a table that is not reachable through the API.
const TableDef* findTable(const std::string& name);

// Quotes an allow-listed identifier for SQL.
std::string quoted(const std::string& identifier);

}  // namespace tessaly::server
