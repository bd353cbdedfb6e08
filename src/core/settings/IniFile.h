#pragma once
// A small reader and writer for the flat `key = value` settings files that
// the workstation and tessaly-server share. Plain C++ so both sides read and
// write the same format.
//
// Format: one `key = value` per line; lines starting with ';' or '#' are
// comments; `[section]` headers are accepted and ignored (keys are flat).
// Surrounding blanks of keys and values are trimmed.

#include <map>
#include <optional>
#include <string>

namespace tessaly {

using IniValues = std::map<std::string, std::string>;

// Parses the text of a settings file. Malformed lines (no '=') are skipped.
IniValues parseIni(const std::string& text);

// Reads a settings file; nullopt when it cannot be read.
std::optional<IniValues> readIniFile(const std::string& path);

// Returns `text` with `key` set to `value`: the first line holding the key is
// rewritten in place, otherwise a line is appended. Comments and other keys
// keep their place.
std::string withIniValue(const std::string& text, const std::string& key, const std::string& value);

}  // namespace tessaly
