/*
 * Reads a listing's indented text from a descriptor and writes it out in the chosen form. Blocks
 * of bytes are cut into lines by LineSplitter, ListingReader drives the form with those lines, the
 * form fills a FormBuffer, and the buffer empties into Output. The tree form needs an earlier pass
 * over the same bytes to fill LastMarks, so its input is either rewound or copied to a temporary
 * file and read back from there.
 */
#include "app/cli/from_file.h"
#include "app/cli/print_listing.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "listing/forms/forms.h"
#include "listing/forms/listing_reader.h"
#include "listing/forms/text_form.h"
#include "save/write_all.h"

namespace verlamo {
namespace {

constexpr std::size_t kBlockBytes = 64 << 10;

void Message(int fd, const std::string& text) { WriteAll(fd, "verlamo: " + text + "\n"); }

// Reads `fd` to its end in blocks; `take` gets each. 0, or the errno.
template <typename Take>
int ReadAll(int fd, Take&& take) {
  std::string block(kBlockBytes, '\0');
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    // A signal that interrupts the read before it got any data loses nothing, so the read is
    // simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // The view points into `block`, which the next read overwrites: `take` must use or copy the
    // bytes before it returns.
    take(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
}

// Keeps the first write error and drops all bytes after it, so the errno told at the end is that
// of the write that failed first.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  void Bytes(std::string_view bytes) {
    if (error_ == 0 && !bytes.empty()) error_ = WriteAll(fd_, bytes);
  }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// A temporary file nobody else sees, for a second read of standard input.
int AnonymousFile() {
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/verlamo-from-file.XXXXXX";
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  // With the name gone the data lives only as long as the descriptor, so no exit path has a file
  // to remove.
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

}  // namespace

int PrintFromFile(const FromFileOptions& options, int in_fd, int out_fd, int err_fd) {
  const bool stdin_file = options.file == "-";
  const std::string shown = stdin_file ? std::string("standard input") : "'" + options.file + "'";
  int fd = in_fd;
  if (!stdin_file) {
    fd = open(options.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Message(err_fd, "cannot open " + shown + ": " + strerror(errno));
      return 1;
    }
  }
  struct Closer {
    int fd;
    bool own;
    ~Closer() {
      if (own && fd >= 0) close(fd);
    }
  } input{fd, !stdin_file};
  // Both passes get this same unit, so they measure a line's depth alike.
  const std::string unit = IndentUnitFor(options.tab, options.spaces);

  // The tree form's first pass: which lines are the last of their folder.
  std::unique_ptr<LastMarks> marks;
  if (options.format == PrintFormat::kTree) {
    marks = std::make_unique<LastMarks>(unit);
    struct stat st;
    int spool = -1;
    // Only a regular file standing at offset 0 can be rewound. Standard input already read up to
    // offset 10 is copied too: going back to 0 would give the second pass bytes the first never
    // saw, and the marks would belong to other lines.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || lseek(fd, 0, SEEK_CUR) != 0) {
      spool = AnonymousFile();
      if (spool < 0) {
        Message(err_fd, std::string("cannot make a temporary file to read ") + shown + " twice: " + strerror(errno));
        return 1;
      }
    }
    int spool_error = 0;
    LineSplitter lines;
    const auto mark = [&](std::string_view line) { marks->Line(line); };
    const int error = ReadAll(fd, [&](std::string_view bytes) {
      if (spool >= 0 && spool_error == 0) spool_error = WriteAll(spool, bytes);
      lines.Take(bytes, mark);
    });
    lines.Finish(mark);
    if (error != 0) {
      if (spool >= 0) close(spool);
      Message(err_fd, "cannot read " + shown + ": " + strerror(error));
      return 1;
    }
    if (spool_error != 0) {
      close(spool);
      Message(err_fd, "cannot keep " + shown + " in a temporary file: " + strerror(spool_error));
      return 1;
    }
    if (spool >= 0) {
      input.fd = fd = spool;
      input.own = true;
    }
    // The first pass left the offset at the end, by reading the file or by writing the spool.
    if (lseek(fd, 0, SEEK_SET) != 0) {
      Message(err_fd, "cannot read " + shown + " again: " + strerror(errno));
      return 1;
    }
  }

  Output out(out_fd);
  FormOptions form_options;
  form_options.ascii = options.ascii;
  form_options.report = options.report;
  FormBuffer buffer([&out](std::string_view bytes) { out.Bytes(bytes); }, kBlockBytes);
  const std::unique_ptr<EntrySink> form =
      MakeForm(options.format, form_options, buffer, unit, [&buffer](std::string_view line) {
        std::string& text = buffer.text();
        if (tk::IsValidUtf8(line)) text += line;
        else text += tk::MakeValidUtf8(line);
        text += '\n';
        buffer.Wrote();
      });
  // `marks` is null for every form but the tree.
  ListingReader reader(unit, *form, marks.get());
  LineSplitter lines;
  const auto take = [&](std::string_view line) { reader.Line(line); };
  const int error = ReadAll(fd, [&](std::string_view bytes) { lines.Take(bytes, take); });
  lines.Finish(take);
  if (error != 0) {
    Message(err_fd, "cannot read " + shown + ": " + strerror(error));
    return 1;
  }
  reader.End();
  buffer.Flush();
  if (out.error() == 0) return 0;
  if (out.error() != EPIPE) Message(err_fd, std::string("cannot write the listing: ") + strerror(out.error()));
  return 1;
}

}  // namespace verlamo
