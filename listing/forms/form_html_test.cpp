/*
 * Feeds small trees to the HTML form and checks the markup inside the body, plus the escaped
 * title. Body cuts the head away so that the style sheet need not be repeated in the expected
 * text.
 */
#include <gtest/gtest.h>

#include <string>

#include "listing/forms/form_test_feed.h"
#include "listing/forms/forms.h"

namespace verlamo {
namespace {

using namespace testutil;

std::string Body(const std::string& page) {
  const std::size_t from = page.find("<body>\n");
  const std::size_t to = page.find("</body>");
  // The page goes into the result so that a failed comparison prints it.
  if (from == std::string::npos || to == std::string::npos) return "no body in: " + page;
  // 7 is the length of the opening body tag with its line break.
  return page.substr(from + 7, to - from - 7);
}

TEST(HtmlFormTest, FoldersAsDetailsAndNoEmptyList) {
  // A folder that is walked but empty gets a line break after its summary, from EnterFolder; one
  // that is not walked gets none.
  FedEntry unwalked = Folder(1, "not walked");
  unwalked.walked = false;
  const std::vector<FedEntry> tree = {
      {1, "<script>alert(1)</script>"},
      Folder(1, "d"),
      {2, "a&b \"q\"", EntryKind::kFile, 2048},
      Folder(2, "empty"),
      unwalked,
  };
  FormOptions options;
  options.size = options.human = options.report = true;
  const std::string page = Feed(MakeHtmlForm, options, "/r<", tree);
  EXPECT_NE(page.find("<title>/r&lt;</title>"), std::string::npos) << page;
  EXPECT_EQ(Body(page),
            "<h1>/r&lt;</h1>\n"
            "<ul>\n"
            "<li class=\"file\">&lt;script&gt;alert(1)&lt;/script&gt;<span class=\"size\">0</span></li>\n"
            "<li><details open><summary>d</summary>\n"
            "<ul>\n"
            "<li class=\"file\">a&amp;b &quot;q&quot;<span class=\"size\">2.0K</span></li>\n"
            "<li><details open><summary>empty</summary>\n"
            "</details></li>\n"
            "</ul>\n"
            "</details></li>\n"
            "<li><details open><summary>not walked</summary></details></li>\n"
            "</ul>\n"
            "<p class=\"report\">3 directories, 2 files</p>\n");
  // Searches the whole page, so the head that Body leaves out is covered too.
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

// The first entry is what opens a list, so with no entries just the heading is left.
TEST(HtmlFormTest, AnEmptyFolderHasNoList) {
  EXPECT_EQ(Body(Feed(MakeHtmlForm, FormOptions(), "/r", {})), "<h1>/r</h1>\n");
}

}  // namespace
}  // namespace verlamo
