/*
 * Checks the parser and the typed lookups together, on one well-formed description and on a list
 * of faulty ones.
 */
#include "toolkit/form_description.h"

#include <gtest/gtest.h>

namespace tk {
namespace {

TEST(FormDescriptionTest, ParsesNestedComponents) {
  const ComponentDescription form = ParseFormDescription(
      "# a window\n"
      "Form1 TForm1\n"
      "  .Caption \"Ver \\\"lamo\\\"\"\n"
      "  .Left 828\n"
      "  Panel1 Panel\n"
      "    .Align top\n"
      "    Button1 Button\n"
      "      .Caption \"\xE4\xBF\x9D\xE5\xAD\x98\"\n"
      "  Memo1 Memo\n"
      "    .TabOrder 1\n");
  EXPECT_EQ(form.kind, "TForm1");
  EXPECT_EQ(form.Text("Caption"), "Ver \"lamo\"");
  EXPECT_EQ(form.Int("Left", 0), 828);
  // Top is not in the text, so the fallback comes back.
  EXPECT_EQ(form.Int("Top", 7), 7);
  ASSERT_EQ(form.children.size(), 2u);
  EXPECT_EQ(form.children[0].Text("Align"), "top");
  ASSERT_EQ(form.children[0].children.size(), 1u);
  EXPECT_EQ(form.children[0].children[0].Text("Caption"), "\xE4\xBF\x9D\xE5\xAD\x98");
  // Memo1 follows a component two levels deep, so this also shows that a smaller indentation
  // closes the open ones and returns to the root.
  EXPECT_EQ(form.children[1].name, "Memo1");
  EXPECT_EQ(form.children[1].Int("TabOrder", 0), 1);
}

TEST(FormDescriptionTest, RejectsFaults) {
  // Each text breaks one rule; Deep, for instance, is indented by six spaces, depth 3, while only
  // one component is open.
  const char* faults[] = {
      "",
      "Form1\n",
      "Form1 TForm1\n .Odd 1\n",
      "Form1 TForm1\n  .Caption \"open\n",
      "Form1 TForm1\n      Deep Button\n",
      "Form1 TForm1\nForm2 TForm1\n",
      ".Left 1\n",
  };
  for (const char* text : faults) EXPECT_THROW(ParseFormDescription(text), FormDescriptionError) << text;
  // The parser accepts x as a bare word; the exception comes from Int.
  EXPECT_THROW(ParseFormDescription("F T\n  .Left x\n").Int("Left", 0), FormDescriptionError);
}

}  // namespace
}  // namespace tk
