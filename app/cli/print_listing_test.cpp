/*
 * Runs PrintListing on real folders, with in-memory files as its output and error descriptors, and
 * checks status, output and message together. The expected listing does not come from
 * PrintListing: WindowText walks the folder itself and converts the whole text at once. Tests that
 * change the state of the process, such as its descriptor limit or signal handling, do so in a
 * child and send the results back as one string.
 */
#include "app/cli/print_listing.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/utf8.h"
#include "listing/walk/walk.h"
#include "save/file_form.h"
#include "save/writer.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

using namespace testutil;

// A file in memory standing for standard output or error.
class MemFile {
 public:
  MemFile() : fd_(memfd_create("verlamo-test", MFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("memfd_create");
  }
  ~MemFile() { close(fd_); }
  int fd() const { return fd_; }
  std::string Read() const {
    std::string all;
    char buf[65536];
    for (off_t at = 0;;) {
      // Reading by position starts at the first byte although the writes left the descriptor's
      // offset at the end, and it does not move that offset.
      const ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int fd_;
};

struct Printed {
  int status;
  std::string out, err;
};

// With an `out_fd` of the caller's, `out` stays empty and only the status and the message tell
// what happened.
Printed Print(const PrintOptions& options, int out_fd = -1) {
  MemFile out, err;
  Printed p;
  p.status = PrintListing(options, out_fd >= 0 ? out_fd : out.fd(), err.fd(), nullptr);
  p.out = out.Read();
  p.err = err.Read();
  return p;
}

// What the window holds after listing `root` (header `header`) with these
// settings, in the form a save of it writes: the walk's lines as the text
// area takes them.
std::string WindowText(const std::string& header, const std::string& root, WalkMode mode, const std::string& unit,
                       bool strip) {
  std::string text = tk::MakeValidUtf8(header) + "\n";
  WalkSettings settings;
  settings.root = root;
  settings.indent_unit = unit;
  settings.append_line = [&text](std::string_view line) {
    text += tk::MakeValidUtf8(line);
    text += '\n';
  };
  settings.strip_extension = [strip] { return strip; };
  Walk(mode, settings);
  // The conversion works in place on the whole text, while PrintListing converts line by line.
  // Equal results therefore also show that no line break is read differently where two lines meet.
  const FileForm form = ToFileForm(text.data(), text.size());
  return std::string(form.content) + std::string(form.tail);
}

class PrintListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeOddNameTree(root_);
    // Line breaks the text area knows besides LF, one at a name's end.
    MakeFile(root_ + "/carriage\rreturn.txt");
    // With the LF that ends the line this CR makes one CR LF pair, so the name must give a single
    // break and no empty line after it.
    MakeFile(root_ + "/ends in cr\r");
    MakeDir(root_ + "/para\xe2\x80\xa9graph");
    MakeFile(root_ + "/para\xe2\x80\xa9graph/crlf\r\nname");
    MakeLink(root_, tmp_.path() + "/via link");
  }

  TempDir tmp_;
  // Must stay below `tmp_`: members are initialized in the order they are declared, and this one
  // calls tmp_.path().
  const std::string root_ = tmp_.path() + "/odd";
};

TEST_F(PrintListingTest, WritesWhatTheWindowHoldsInEachSetting) {
  struct Case {
    bool tab;
    int spaces;
    bool folders_only;
    bool strip;
  };
  const Case cases[] = {
      {true, 2, false, false}, {true, 2, false, true},     {false, 2, false, true},
      {false, 5, true, false}, {false, 100, false, false}, {true, 2, true, true},
  };
  for (const Case& c : cases) {
    PrintOptions options;
    options.folder = tmp_.path() + "/via link/";  // the header is the physical path
    options.tab = c.tab;
    options.spaces = c.spaces;
    options.folders_only = c.folders_only;
    options.strip_extension = c.strip;
    SCOPED_TRACE(::testing::Message() << (c.tab ? "tab" : "spaces ") << (c.tab ? 0 : c.spaces)
                                      << (c.folders_only ? " folders" : " files") << (c.strip ? " strip" : ""));
    // The unit is one space wider than the number in the options: 2 gives three spaces and 100
    // gives 101. With a tab the number is ignored.
    const std::string unit = c.tab ? "\t" : std::string(c.spaces + 1, ' ');
    const std::string expected =
        WindowText(root_, root_, c.folders_only ? WalkMode::kFoldersOnly : WalkMode::kFilesAndFolders, unit, c.strip);
    const Printed p = Print(options);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.out, expected);
  }
  // The fixture's odd lines really are there, in the text area's form.
  PrintOptions options;
  options.folder = root_;
  const std::string out = Print(options).out;
  // The part of a name after a break starts at the left edge with no indent, as in "crlf\r\nname",
  // whose CR LF is one break and not two. Bytes that are not UTF-8 show up as U+FFFD, here after
  // "bad".
  for (const std::string line : {"\tline\nfeed.txt\n", "\tcarriage\nreturn.txt\n", "\tends in cr\n",
                                 "\tbad\xef\xbf\xbd\n", "\tpara\ngraph\n", "\t\tcrlf\nname\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST_F(PrintListingTest, AFolderThatCannotBeOpenedIsStatusOneWithAMessage) {
  struct Case {
    std::string folder;
    std::string err;
  };
  // The message repeats the folder as it was given, followed by the system's reason. A link to
  // nothing reads like a missing folder, while a plain file has a reason of its own.
  const Case cases[] = {
      {root_ + "/missing", "verlamo: cannot open folder '" + root_ + "/missing': No such file or directory\n"},
      {root_ + "/plain.txt", "verlamo: cannot open folder '" + root_ + "/plain.txt': Not a directory\n"},
      {root_ + "/dangling", "verlamo: cannot open folder '" + root_ + "/dangling': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    PrintOptions options;
    options.folder = c.folder;
    const Printed p = Print(options);
    EXPECT_EQ(p.status, 1) << c.folder;
    // The folder is resolved before anything is written, so not even the header line may appear.
    EXPECT_EQ(p.out, "") << c.folder;
    EXPECT_EQ(p.err, c.err);
  }
}

// Out of descriptors below the chosen folder: what was listed is written,
// then the reason, and the status says the listing is not whole.
TEST_F(PrintListingTest, AWalkOutOfDescriptorsIsStatusOneWithAMessage) {
  const ChildResult child = RunInChild(RunAs::kSameUser, [&] {
    MemFile out, err;
    // Both memory files are open before the limit is set. Print() would open its own under the
    // limit, which is why PrintListing is called directly here.
    LimitFreeDescriptors(1, true);
    PrintOptions options;
    options.folder = root_;
    const int status = PrintListing(options, out.fd(), err.fd(), nullptr);
    return PackLines({std::to_string(status), out.Read(), err.Read()});
  });
  ASSERT_TRUE(child.ok) << child.output;
  const std::vector<std::string> got = UnpackLines(child.output);
  // An assertion that ends the test, since the lines below index three elements.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "1");
  EXPECT_EQ(got[1].substr(0, root_.size() + 1), root_ + "\n");
  PrintOptions whole;
  whole.folder = root_;
  // This second listing runs in the parent, where the limit was never set, so it is whole and must
  // be longer.
  EXPECT_LT(got[1].size(), Print(whole).out.size());
  EXPECT_EQ(got[2], "verlamo: the listing of '" + root_ +
                        "' stopped short: no file descriptor was left to open the next folder (Too many open files)\n");
}

TEST_F(PrintListingTest, AReaderGoneEndsItSilentlyAndOtherWriteErrorsAreSaid) {
  // SIGPIPE ignored, as some callers leave it: the write error ends it.
  const ChildResult child = RunInChild(RunAs::kSameUser, [&] {
    // Without this the first write to the closed pipe would kill the child by signal, and there
    // would be no EPIPE to look at.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    // With the only read end closed before the listing starts, the very first write fails.
    close(fds[0]);
    PrintOptions options;
    options.folder = root_;
    const Printed p = Print(options, fds[1]);
    return std::to_string(p.status) + "|" + p.err;
  });
  ASSERT_TRUE(child.ok) << child.output;
  // Status 1 and nothing after the bar: the failure is reported by the status alone.
  EXPECT_EQ(child.output, "1|");

  // This device fails writes with ENOSPC, an error that, unlike EPIPE, has to be told.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  PrintOptions options;
  options.folder = root_;
  const Printed p = Print(options, full);
  close(full);
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err, "verlamo: cannot write the listing: No space left on device\n");
}

}  // namespace
}  // namespace verlamo
