/*
 * Checks the wording of error messages, including the repair of invalid bytes, and the title
 * derived from a program path.
 */
#include "toolkit/error_text.h"

#include <gtest/gtest.h>

namespace tk {
namespace {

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
  // The message is printed on failure to tell which row broke.
  for (const Case& c : cases) EXPECT_EQ(ErrorMessageSentence(c.message), c.sentence) << c.message;
  EXPECT_EQ(ErrorDialogText("Stream write error"),
            "Stream write error.\n\nPress OK to ignore and risk data corruption.\n"
            "Press Abort to kill the program.");
}

TEST(ErrorTextTest, ProgramTitle) {
  EXPECT_EQ(ProgramTitle("/usr/bin/verlamo"), "verlamo");
  EXPECT_EQ(ProgramTitle("verlamo"), "verlamo");
  // The leading "./" contains a dot too; cutting the folder first keeps it out of the extension
  // search.
  EXPECT_EQ(ProgramTitle("./build/my.tool.bin"), "my.tool");
}

}  // namespace
}  // namespace tk
