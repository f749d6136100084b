/*
 * Checks the Markdown form's whole output for a small tree, from the root item to the report after
 * a blank line.
 */
#include <gtest/gtest.h>

#include <string>

#include "listing/forms/form_test_feed.h"
#include "listing/forms/forms.h"

namespace verlamo {
namespace {

using namespace testutil;

TEST(MarkdownFormTest, NestedItemsOfEscapedNames) {
  FormOptions options;
  options.report = true;
  // Level 2 items are indented four spaces; spaces at a name's ends become character references,
  // as rendering would drop them.
  const std::string out = Feed(MakeMarkdownForm, options, "/r",
                               {{1, "*not* _em_"}, Folder(1, "1. no list"), {2, "# no heading"}, {2, " edge "}});
  EXPECT_EQ(out,
            "- /r\n"
            "  - \\*not\\* \\_em\\_\n"
            "  - 1\\. no list\n"
            "    - \\# no heading\n"
            "    - &#32;edge&#32;\n"
            "\n1 directory, 3 files\n");
}

}  // namespace
}  // namespace verlamo
