/*
 * Checks that INI text parses into trimmed key and value pairs, and that setting one value leaves
 * the text before it as it was.
 */
#include <gtest/gtest.h>

#include "core/settings/IniFile.h"

namespace tessaly {
namespace {

TEST(IniFile, ParsesKeysAndUpdatesInPlace) {
  const std::string text =
      "; comment\n[General]\nbackend_url = http://example.test:1\n  backend_anon_key=  \nbroken line\n";
  const IniValues values = parseIni(text);
  EXPECT_EQ(values.at("backend_url"), "http://example.test:1");
  EXPECT_EQ(values.at("backend_anon_key"), "");
  // A line without '=' is skipped and does not make the parse fail.
  EXPECT_EQ(values.count("broken line"), 0u);

  const std::string updated = withIniValue(text, "backend_anon_key", "abc=def");
  EXPECT_EQ(parseIni(updated).at("backend_anon_key"), "abc=def");  // '=' inside a value survives
  EXPECT_EQ(updated.find("; comment\n[General]\nbackend_url"), 0u);
  // A key not yet in the text is added: two existing keys plus this one make three.
  EXPECT_EQ(parseIni(withIniValue(updated, "admin_email", "a@b.c")).size(), 3u);
}

}  // namespace
}  // namespace tessaly
