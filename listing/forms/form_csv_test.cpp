/*
 * Feeds small trees to the CSV form and compares the whole text, header and line ends included.
 * The form writes times in local time, so the fixture sets the zone before each test and puts the
 * old one back afterwards.
 */
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>

#include "listing/forms/form_test_feed.h"
#include "listing/forms/forms.h"

namespace verlamo {
namespace {

using namespace testutil;

class CsvFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied, since the setenv below may change what getenv's pointer refers to.
    if (had_tz_) tz_ = tz;
    setenv("TZ", "UTC0", 1);
    // localtime_r need not read TZ again by itself, so tzset makes the change count.
    tzset();
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool had_tz_ = false;
  std::string tz_;
};

TEST_F(CsvFormTest, OneRowPerEntryWithItsPath) {
  FedEntry unwalked = Folder(1, "not walked");
  unwalked.walked = false;
  const std::vector<FedEntry> tree = {
      {1, "a,b.txt", EntryKind::kFile, 12, 1714564800}, Folder(1, "d", 5), Folder(2, "e", 5),
      {3, "say \"hi\"\n", EntryKind::kFile, 5, 0},      {2, "f"},          unwalked,
  };
  // Without du a folder's size stays empty, while a file's is written even with options.size off.
  FormOptions options;
  EXPECT_EQ(Feed(MakeCsvForm, options, "/r", tree),
            "path,type,size,modified\r\n"
            "\"a,b.txt\",file,12,2024-05-01T12:00:00+00:00\r\n"
            "d,directory,,1970-01-01T00:00:00+00:00\r\n"
            "d/e,directory,,1970-01-01T00:00:00+00:00\r\n"
            "\"d/e/say \"\"hi\"\"\n\",file,5,1970-01-01T00:00:00+00:00\r\n"
            "d/f,file,0,1970-01-01T00:00:00+00:00\r\n"
            "not walked,directory,,1970-01-01T00:00:00+00:00\r\n");
  options.du = true;
  options.strip_extension = true;
  // The extension goes from the file alone: d.x keeps its name, also inside the path of f.
  const std::string du = Feed(MakeCsvForm, options, "/r", {Folder(1, "d.x", 7), {2, "f.y", EntryKind::kFile, 7}});
  EXPECT_EQ(du,
            "path,type,size,modified\r\n"
            "d.x,directory,7,1970-01-01T00:00:00+00:00\r\n"
            "d.x/f,file,7,1970-01-01T00:00:00+00:00\r\n");
}

}  // namespace
}  // namespace verlamo
