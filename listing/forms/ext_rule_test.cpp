/*
 * Runs StripExtension over a table of lines and compares each result with the text written beside
 * it.
 */
#include "listing/forms/ext_rule.h"

#include <gtest/gtest.h>

namespace verlamo {
namespace {

struct StripCase {
  std::string_view line;
  std::string_view expected;
};

TEST(StripExtension, Table) {
  // The rule takes the last dot wherever it stands: "\t.profile" is cut down to its tab and "." to
  // nothing, while indentation in front of a name stays.
  const StripCase cases[] = {
      {"notes.txt", "notes"},
      {"README", "README"},
      {"", ""},
      {"\t.profile", "\t"},
      {".config.old", ".config"},
      {"name.", "name"},
      {"archive.tar.gz", "archive.tar"},
      {"..x", "."},
      {".", ""},
      {"\tnotes.txt", "\tnotes"},
      {"\t\tREADME", "\t\tREADME"},
      {"    archive.tar.gz", "    archive.tar"},
      {"  my file.v2.txt", "  my file.v2"},
      {"\t\xE6\x97\xA5\xE6\x9C\xAC.txt", "\t\xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const StripCase& c : cases) {
    EXPECT_EQ(StripExtension(c.line), c.expected) << "line \"" << std::string(c.line) << "\"";
  }
}

}  // namespace
}  // namespace verlamo
