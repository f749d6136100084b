// Unit tests of the toolkit's window-free parts.
#include <gtest/gtest.h>

#include "toolkit/error_text.h"
#include "toolkit/form_description.h"
#include "toolkit/placement.h"
#include "toolkit/utf8.h"

namespace tk {
namespace {

// Covers the rule in both steps: the bad byte is repaired first, then a full stop is added only to
// a non-empty text that lacks one.
TEST(ErrorTextTest, MessageRule) {
  struct Case {
    const char* message;
    const char* sentence;
  };
  const Case cases[] = {
      {"Stream write error", "Stream write error."},
      {"Done.", "Done."},
      {"", ""},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte."},
      {"ends in dots...", "ends in dots..."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorMessageSentence(c.message), c.sentence) << c.message;
  EXPECT_EQ(ErrorDialogText("Stream write error"),
            "Stream write error.\n\nPress OK to ignore and risk data corruption.\n"
            "Press Abort to kill the program.");
}

// Without a folder the name stays whole, and only the last extension goes: "my.tool.bin" keeps
// "my.tool".
TEST(ErrorTextTest, ProgramTitle) {
  EXPECT_EQ(ProgramTitle("/usr/bin/verlamo"), "verlamo");
  EXPECT_EQ(ProgramTitle("verlamo"), "verlamo");
  EXPECT_EQ(ProgramTitle("./build/my.tool.bin"), "my.tool");
}

TEST(Utf8Test, ReplacesEachInvalidByte) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE6\x97", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeValidUtf8(c.in), c.out);
    // Ties the two functions together: a text counts as valid exactly when the repair leaves it
    // unchanged. The case with an embedded NUL therefore also demands that NUL counts as invalid.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out);
    EXPECT_TRUE(IsValidUtf8(MakeValidUtf8(c.in)));
  }
}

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
  // The description has no Top, so the fallback passed in comes back.
  EXPECT_EQ(form.Int("Top", 7), 7);
  // ASSERT rather than EXPECT, since the lines below index into the children and must not run on a
  // shorter list.
  ASSERT_EQ(form.children.size(), 2u);
  EXPECT_EQ(form.children[0].Text("Align"), "top");
  ASSERT_EQ(form.children[0].children.size(), 1u);
  EXPECT_EQ(form.children[0].children[0].Text("Caption"), "\xE4\xBF\x9D\xE5\xAD\x98");
  EXPECT_EQ(form.children[1].name, "Memo1");
  EXPECT_EQ(form.children[1].Int("TabOrder", 0), 1);
}

TEST(FormDescriptionTest, RejectsFaults) {
  // In order: no component at all, a name without a kind, a one-space indent, an unclosed quote, a
  // child nested too deep, a second root, and a property before any component.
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
  // Parsing accepts the property, as its type is unknown until it is read; the fault shows only
  // when Int asks for a number.
  EXPECT_THROW(ParseFormDescription("F T\n  .Left x\n").Int("Left", 0), FormDescriptionError);
}

TEST(PlacementTest, CentresThenClampsToWorkArea) {
  const Desktop one{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}}, 0};
  // (1920 - 881) / 2 = 519.5 drops to 519, and (1080 - 700) / 2 = 190.
  EXPECT_EQ(CentredPosition(881, 700, one), (Point{519, 190}));

  Desktop small = one;
  small.monitors[0].work_area = {0, 30, 800, 600};
  // The window is larger than the 800 x 600 work area both ways, so the area's top left corner
  // wins and the title stays reachable.
  EXPECT_EQ(CentredPosition(881, 700, small), (Point{0, 30}));
  small.monitors[0].work_area = {100, 0, 1820, 700};
  // Centring uses the monitor's whole area, not its work area, which would give x = 810. The
  // bottom edge, 390 + 300 = 690, is within 700, so nothing is clamped.
  EXPECT_EQ(CentredPosition(400, 300, small), (Point{760, 390}));

  // Two monitors: centred on the primary one, clamped to its work area.
  Desktop two{{0, 0, 3840, 1080},
              {0, 0, 3840, 1080},
              {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1000}}},
              1};
  EXPECT_EQ(CentredPosition(881, 700, two), (Point{1920 + 519, 190}));
  // Centred, y would be 40 and the bottom edge 1040, past the work area's 1000; the window moves
  // up to 0.
  EXPECT_EQ(CentredPosition(800, 1000, two), (Point{1920 + 560, 0}));

  // No monitor holds the centre: the desktop's work area holds.
  Desktop none{{0, 0, 1000, 800}, {0, 0, 600, 500}, {}, 0};
  // The desktop's centre gives (300, 200); the 600 x 500 work area then allows at most 600 - 400 =
  // 200 and 500 - 400 = 100.
  EXPECT_EQ(CentredPosition(400, 400, none), (Point{200, 100}));
}

// Figures are laid out for 96 pixels per inch, so 700 at 144 becomes 700 * 144 / 96 = 1050.
TEST(PlacementTest, ScalesToDensity) {
  EXPECT_EQ(ScaleToDensity(881, 96), 881);
  EXPECT_EQ(ScaleToDensity(700, 144), 1050);
  EXPECT_EQ(ScaleToDensity(25, 144), 38);  // 37.5 rounds up
  EXPECT_EQ(ScaleToDensity(56, 192), 112);
}

}  // namespace
}  // namespace tk
