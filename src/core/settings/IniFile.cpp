/*
 * Parses flat settings text into a map and rewrites single values without disturbing the rest of
 * the text. Reading and rewriting recognise a key through the same helper, so they agree on which
 * lines count as entries. Writing the returned text back to disk is left to the caller.
 */
#include "core/settings/IniFile.h"

#include <fstream>
#include <sstream>

namespace tessaly {
namespace {

std::string trimmed(const std::string& s) {
  // Carriage returns count as blanks, so files with Windows line endings give the same keys and
  // values.
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

bool isCommentOrSection(const std::string& line) {
  return line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[';
}

// The key of a `key = value` line, or "" when the line holds none.
std::string keyOfLine(const std::string& rawLine) {
  // Trimming first lets an indented comment or section header be recognised by its first
  // character.
  const std::string line = trimmed(rawLine);
  if (isCommentOrSection(line)) return {};
  const auto eq = line.find('=');
  if (eq == std::string::npos) return {};
  return trimmed(line.substr(0, eq));
}

}  // namespace

IniValues parseIni(const std::string& text) {
  IniValues values;
  std::istringstream in(text);
  std::string rawLine;
  while (std::getline(in, rawLine)) {
    const std::string key = keyOfLine(rawLine);
    if (key.empty()) continue;
    const std::string line = trimmed(rawLine);
    // The split is at the first '=', so "a = b=c" gives the value "b=c", and "a =" gives an empty
    // value.
    values[key] = trimmed(line.substr(line.find('=') + 1));
  }
  return values;
}

std::optional<IniValues> readIniFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  // An empty file inserts nothing and still parses to an empty map; nullopt is kept for a failed
  // open.
  text << file.rdbuf();
  return parseIni(text.str());
}

std::string withIniValue(const std::string& text, const std::string& key, const std::string& value) {
  std::istringstream in(text);
  std::ostringstream out;
  std::string rawLine;
  bool written = false;
  while (std::getline(in, rawLine)) {
    if (!written && keyOfLine(rawLine) == key) {
      out << key << " = " << value << '\n';
      written = true;
    } else {
      // Each line is written with a newline, so a last line that lacked one gains it and an
      // appended key starts on its own line.
      out << rawLine << '\n';
    }
  }
  if (!written) out << key << " = " << value << '\n';
  return out.str();
}

}  // namespace tessaly
