/*
 * Carries out one administrative command given as words, working directly on the server's database
 * and secrets. The dispatcher at the end matches the words and hands the matching function an Io,
 * which bundles the server context, the password prompt and the two output streams. Results go to
 * the out stream and complaints to the err stream. The return value is meant as an exit code: 0
 * for success, 1 when a well-formed command could not be carried out, 2 when the words themselves
 * are wrong. Database errors that no command handles pass through to the caller.
 */
#include "server/admin/AdminCommands.h"

#include <cctype>
#include <charconv>
#include <ostream>

#include "server/backend/Accounts.h"
#include "server/backend/AuthRoutes.h"
#include "server/backend/Crypto.h"
#include "server/http/ServerContext.h"
#include "server/store/Clock.h"
#include "server/store/Files.h"

namespace tessaly::server {
namespace {

constexpr std::size_t kMaxTextFileBytes = 4 * 1024 * 1024;

// Holds references only, so it must not outlive the runAdminCommand call that builds it.
struct Io {
  ServerContext& context;
  const PasswordReader& readPassword;
  std::ostream& out;
  std::ostream& err;
};

// A rough check against typing slips, not a full address grammar: something must stand on both
// sides of the first @, and spaces and control characters are refused. "a@b" passes, "@b" and "a@"
// do not.
bool looksLikeEmail(const std::string& email) {
  const auto at = email.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= email.size()) return false;
  for (unsigned char c : email)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

// Fills password and returns true only when it is long enough; otherwise the reason has already
// been written and the caller just returns 1.
bool askNewPassword(Io& io, const std::string& email, std::string& password) {
  if (!io.readPassword("New password for " + email + ": ", password)) {
    io.err << "no password given\n";
    return false;
  }
  if (password.size() < kMinPasswordLength) {
    io.err << "the password must have at least " << kMinPasswordLength << " characters\n";
    return false;
  }
  return true;
}

int addUser(Io& io, const std::string& rawEmail) {
  const std::string email = normalizedEmail(rawEmail);
  if (!looksLikeEmail(email)) {
    io.err << "\"" << rawEmail << "\" is not an e-mail address\n";
    return 2;
  }
  Accounts accounts(*io.context.db);
  // Looked up before the prompt so that nobody types a password for an address that is taken. The
  // catch below still covers an account created while the prompt was waiting.
  if (accounts.findByEmail(email)) {
    io.err << "an account for " << email << " exists already\n";
    return 1;
  }
  std::string password;
  if (!askNewPassword(io, email, password)) return 1;
  try {
    const UserRecord user = accounts.createUser(email, hashPassword(password));
    io.out << "created " << user.email << " (" << user.id << ")\n";
  } catch (const AccountExists& error) {
    io.err << error.what() << "\n";
    return 1;
  }
  return 0;
}

int listUsers(Io& io) {
  Accounts accounts(*io.context.db);
  for (const auto& user : accounts.listUsers())
    io.out << user.id << "  " << user.email << "  created " << user.createdAt << "  last sign-in "
           << user.lastSignInAt.value_or("never") << "\n";
  return 0;
}

int setPassword(Io& io, const std::string& email) {
  Accounts accounts(*io.context.db);
  const auto user = accounts.findByEmail(email);
  if (!user) {
    io.err << "no account for " << normalizedEmail(email) << "\n";
    return 1;
  }
  std::string password;
  if (!askNewPassword(io, user->email, password)) return 1;
  // The new hash is stored before the sessions end; the other way round, a sign-in with the old
  // password could slip in between and keep its session.
  accounts.setPasswordHash(user->id, hashPassword(password));
  // Whoever knew the old password is signed out everywhere.
  accounts.signOut(user->id, "", SignOutScope::Global);
  io.out << "password of " << user->email << " changed; its sessions were ended\n";
  return 0;
}

// Reports a failed read itself, so callers only need to return when the result is empty.
std::optional<std::string> readTextFile(Io& io, const std::string& path) {
  auto text = readWholeFile(path, kMaxTextFileBytes);
  if (!text) io.err << "cannot read " << path << " (missing, unreadable or over 4 MiB)\n";
  return text;
}

int publishTerms(Io& io, const std::vector<std::string>& words) {
  // terms publish FILE --version N --title TITLE
  std::string file, title;
  std::optional<std::int64_t> version;
  // Starts after "terms publish". Options and file may come in any order; a second file, an
  // unknown option or an option without its value as the last word ends in the error branch.
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "--version" && i + 1 < words.size()) {
      std::int64_t value = 0;
      const std::string& text = words[++i];
      // The whole word must be a number above zero: "12" is taken, while "12a", "0" and "-3" leave
      // version as it was, which leads to the usage message if no valid one was given.
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && end == text.data() + text.size() && value > 0) version = value;
    } else if (words[i] == "--title" && i + 1 < words.size()) {
      title = words[++i];
    } else if (file.empty() && words[i].rfind("--", 0) != 0) {
      file = words[i];
    } else {
      io.err << "unexpected argument " << words[i] << "\n";
      return 2;
    }
  }
  if (file.empty() || !version || title.empty()) {
    io.err << "usage: terms publish FILE --version N --title TITLE (N a positive whole number)\n";
    return 2;
  }
  const auto content = readTextFile(io, file);
  if (!content) return 1;
  try {
    io.context.db->execute(
        "INSERT INTO license_agreements (version_number, title, content, created_at) VALUES (?, ?, ?, ?)",
        {*version, title, *content, isoNow()});
  } catch (const SqlError& error) {
    // Only a uniqueness conflict means that the version is taken; any other database error is
    // rethrown so that it isn't reported as a duplicate.
    if (error.extendedCode != SQLITE_CONSTRAINT_UNIQUE) throw;
    io.err << "version " << *version << " is published already; publish a higher version\n";
    return 1;
  }
  io.out << "published terms version " << *version << "\n";
  return 0;
}

int setContent(Io& io, const std::string& key, const std::string& file) {
  const auto content = readTextFile(io, file);
  if (!content) return 1;
  // An upsert: a new key is inserted, and an existing one has its text and time replaced, so the
  // command can be repeated.
  io.context.db->execute(
      "INSERT INTO app_content (key, content, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(key) DO UPDATE SET content = excluded.content, updated_at = excluded.updated_at",
      {key, *content, isoNow()});
  io.out << "set content \"" << key << "\"\n";
  return 0;
}

// Feedback statuses are short words of lower-case letters, digits and
// underscores ("open", "in_progress", "done"); the board shows them in
// capitals with spaces for the underscores.
bool isStatusWord(const std::string& status) {
  if (status.empty() || status.size() > 40) return false;
  // The unsigned char matters: std::islower and std::isdigit are undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (unsigned char c : status)
    if (!(std::islower(c) || std::isdigit(c) || c == '_')) return false;
  return true;
}

// The posts of the feedback board, newest first, with their ids for
// `feedback status`.
int listFeedback(Io& io) {
  // Counting votes in a subquery keeps posts that have none, showing 0. The rowid settles the
  // order of posts with equal creation times.
  const auto rows = io.context.db->query(
      "SELECT p.id, p.status, p.category, (SELECT COUNT(*) FROM feedback_votes v WHERE v.post_id = p.id), "
      "p.title FROM feedback_posts p ORDER BY p.created_at DESC, p.rowid DESC",
      {});
  for (const auto& row : rows)
    io.out << std::get<std::string>(row[0]) << "  " << std::get<std::string>(row[1]) << "  "
           << std::get<std::string>(row[2]) << "  " << std::get<std::int64_t>(row[3]) << " votes  "
           << std::get<std::string>(row[4]) << "\n";
  return 0;
}

// Clients never write a post's status: the person who runs the server sets it.
int setFeedbackStatus(Io& io, const std::string& postId, const std::string& status) {
  if (!isStatusWord(status)) {
    io.err << "a status is a word of lower-case letters, digits and underscores, e.g. in_progress\n";
    return 2;
  }
  const auto changed =
      io.context.db->execute("UPDATE feedback_posts SET status = ? WHERE id = ?", {status, postId});
  // SQLite counts matched rows even if the value stays the same, so zero means an unknown id, and
  // setting a status twice still succeeds.
  if (changed.changes == 0) {
    io.err << "no feedback post " << postId << "\n";
    return 1;
  }
  io.out << "post " << postId << " is now " << status << "\n";
  return 0;
}

int usage(Io& io) {
  io.err << "unknown command; run tessaly-server --help\n";
  return 2;
}

}  // namespace

int runAdminCommand(const std::vector<std::string>& words, ServerContext& context,
                    const PasswordReader& readPassword, std::ostream& out, std::ostream& err) {
  Io io{context, readPassword, out, err};
  // The count covers the whole command including its arguments, so "user add" without an address
  // doesn't match and ends in usage. The prefix must not be longer than count, because words is
  // indexed without a check.
  const auto is = [&](std::size_t count, std::initializer_list<const char*> prefix) {
    if (words.size() != count) return false;
    std::size_t i = 0;
    for (const char* word : prefix)
      if (words[i++] != word) return false;
    return true;
  };
  if (is(1, {"anon-key"})) {
    out << context.secrets.anonKey << "\n";
    return 0;
  }
  if (is(3, {"user", "add"})) return addUser(io, words[2]);
  if (is(2, {"user", "list"})) return listUsers(io);
  if (is(3, {"user", "passwd"})) return setPassword(io, words[2]);
  // Matched by hand because the number of words varies; publishTerms checks the rest.
  if (words.size() >= 3 && words[0] == "terms" && words[1] == "publish") return publishTerms(io, words);
  if (is(4, {"content", "set"})) return setContent(io, words[2], words[3]);
  if (is(2, {"feedback", "list"})) return listFeedback(io);
  if (is(4, {"feedback", "status"})) return setFeedbackStatus(io, words[2], words[3]);
  return usage(io);
}

}  // namespace tessaly::server
