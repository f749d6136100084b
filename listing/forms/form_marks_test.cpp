// Names a reader has marked may skip a form's escaping: the bytes must be
// those of the same names unmarked, which every form looks at in full.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "listing/forms/form_test_feed.h"
#include "listing/forms/forms.h"
#include "listing/forms/name_decoder.h"

namespace verlamo {
namespace {

using namespace testutil;

// Gives the text form, which hands out lines through a callback, the same signature as the other
// Make functions so it fits the table below. The callback holds `out` by reference, so the buffer
// must outlive the sink.
std::unique_ptr<EntrySink> MakeText(const FormOptions& options, FormBuffer& out) {
  return MakeCountedTextForm(options, "\t", [&out](std::string_view line) {
    out.text() += line;
    out.text() += '\n';
  });
}

TEST(FormMarksTest, MarkedNamesGiveTheBytesOfUnmarkedOnes) {
  // Quotes, markup, control bytes, a lone 0xFF and list-like starts each need other treatment in
  // some form; the plain names can take the unescaped copy.
  const std::vector<FedEntry> entries = {
      Folder(1, "say \"hi\""),
      {2, "back\\slash.txt"},
      {2, "<b>&amp;'x'.html"},
      {2, "ctl\x01.bin"},
      {2, "tab\there"},
      Folder(2, "line\nbreak"),
      {3, "cr\r.x"},
      {3, "bad\xFF.dat"},
      {3, "para\xE2\x80\xA9.txt"},
      {3, "del\x7F"},
      {3, "\xE6\x97\xA5\xE6\x9C\xAC.tar.gz"},
      {1, "plain.txt"},
      {1, "-"},
      {1, "1. item"},
      {1, ".hidden"},
  };
  const struct {
    const char* name;
    MakeForm make;
  } forms[] = {
      {"text", MakeText},     {"tree", MakeTreeForm},         {"json", MakeJsonForm},
      {"html", MakeHtmlForm}, {"markdown", MakeMarkdownForm}, {"csv", MakeCsvForm},
  };
  // With a decoder set, ShownNameLacks is false whatever the marks say, so this pass covers the
  // path where marks must not matter.
  const std::unique_ptr<NameDecoder> latin1 = NameDecoder::ForCharset("ISO-8859-1");
  ASSERT_NE(latin1, nullptr);
  for (const auto& form : forms) {
    // Stripping cuts at the last dot: ".hidden" is shown as an empty name, "plain.txt" as "plain".
    for (const bool strip : {false, true}) {
      for (const NameDecoder* decoder : std::vector<const NameDecoder*>{nullptr, latin1.get()}) {
        FormOptions options;
        options.strip_extension = strip;
        options.decoder = decoder;
        options.size = true;
        const std::string unmarked = Feed(form.make, options, "/r", entries, true, false);
        const std::string marked = Feed(form.make, options, "/r", entries, true, true);
        EXPECT_EQ(marked, unmarked) << form.name << (strip ? " strip" : "") << (decoder ? " latin1" : "");
        // Two empty outputs would also compare equal; "plain" is sought without its extension
        // because stripping removes that.
        EXPECT_NE(unmarked.find("plain"), std::string::npos) << form.name;
      }
    }
  }
}

}  // namespace
}  // namespace verlamo
