/*
 * Builds a fixed table catalogue in memory and answers lookups by exact, case-sensitive name.
 * findTable leads to a TableDef, whose column and embed methods resolve names within it; a null
 * pointer means the name is not listed. The results point into the shared catalogue, so callers
 * borrow them and must not free them. The access rules are held here as data, and nothing in this
 * code enforces them.
 */
#include "server/backend/TableCatalog.h"

namespace tessaly::server {
namespace {

using T = ColumnType;
using D = ColumnDefault;

// Entries are positional. A column reads name, type, nullable, clientWritable, fallback, and
// omitted trailing values keep their defaults: {"title", T::Text} is neither nullable nor
// client-writable and has no fallback. After the columns come the read, insert and delete rules,
// the embeds and the foreign key name. Swapping the two bool fields in the struct would still
// compile but change what each entry means.
std::vector<TableDef> buildCatalog() {
  std::vector<TableDef> tables;
  tables.push_back({"license_agreements",
                    {{"id", T::Integer, false, false, D::RowNumber},
                     {"version_number", T::Integer},
                     {"title", T::Text},
                     {"content", T::Text},
                     {"created_at", T::Timestamp, false, false, D::Now}},
                    ReadRule::Anyone,
                    InsertRule::Nobody,
                    DeleteRule::Nobody,
                    {},
                    ""});
  tables.push_back({"user_eula_acceptances",
                    {{"id", T::Integer, false, false, D::RowNumber},
                     {"user_id", T::Uuid, false, true},
                     {"agreement_version", T::Integer, false, true},
                     {"accepted_at", T::Timestamp, false, false, D::Now}},
                    ReadRule::OwnRows,
                    InsertRule::OwnRows,
                    DeleteRule::Nobody,
                    {},
                    ""});
  // Both category and status have a fallback, but status is not client-writable, so a new post
  // takes it from D::Open. The embed joins feedback_votes rows whose post_id equals the post's id.
  tables.push_back({"feedback_posts",
                    {{"id", T::Uuid, false, false, D::RandomUuid},
                     {"user_id", T::Uuid, false, true},
                     {"title", T::Text, false, true},
                     {"description", T::Text, true, true},
                     {"category", T::Text, false, true, D::Feature},
                     {"status", T::Text, false, false, D::Open},
                     {"created_at", T::Timestamp, false, false, D::Now}},
                    ReadRule::SignedIn,
                    InsertRule::OwnRows,
                    DeleteRule::Nobody,
                    {{"feedback_votes", "post_id", "id"}},
                    ""});
  tables.push_back({"feedback_votes",
                    {{"id", T::Integer, false, false, D::RowNumber},
                     {"post_id", T::Uuid, false, true},
                     {"user_id", T::Uuid, false, true},
                     {"created_at", T::Timestamp, false, false, D::Now}},
                    ReadRule::SignedIn,
                    InsertRule::OwnRows,
                    DeleteRule::OwnRows,
                    {},
                    "feedback_votes_post_id_fkey"});
  // user_id is nullable here, unlike in the other tables that have it, to match OwnRowsOrNullUser.
  tables.push_back({"system_logs",
                    {{"id", T::Integer, false, false, D::RowNumber},
                     {"user_id", T::Uuid, true, true},
                     {"platform", T::Text, true, true},
                     {"layer", T::Text, true, true},
                     {"severity", T::Text, true, true},
                     {"message", T::Text, true, true},
                     {"created_at", T::Timestamp, false, false, D::Now}},
                    ReadRule::Nobody,
                    InsertRule::OwnRowsOrNullUser,
                    DeleteRule::Nobody,
                    {},
                    ""});
  tables.push_back(
      {"app_content",
       {{"key", T::Text}, {"content", T::Text}, {"updated_at", T::Timestamp, false, false, D::Now}},
       ReadRule::Anyone,
       InsertRule::Nobody,
       DeleteRule::Nobody,
       {},
       ""});
  return tables;
}

}  // namespace

const ColumnDef* TableDef::column(const std::string& wanted) const {
  for (const auto& c : columns)
    if (c.name == wanted) return &c;
  return nullptr;
}

const EmbedDef* TableDef::embed(const std::string& childTable) const {
  for (const auto& e : embeds)
    if (e.childTable == childTable) return &e;
  return nullptr;
}

const TableDef* findTable(const std::string& name) {
  // Built on the first call; C++ makes this initialisation thread-safe. The vector is const
  // afterwards, so returned pointers stay valid until the program's static objects are destroyed.
  static const std::vector<TableDef> catalog = buildCatalog();
  for (const auto& table : catalog)
    if (table.name == name) return &table;
  return nullptr;
}

std::string quoted(const std::string& identifier) {
  // Wraps the name as it stands, without doubling inner quotes, so the argument must be a
  // catalogue name.
  return "\"" + identifier + "\"";
}

}  // namespace tessaly::server
