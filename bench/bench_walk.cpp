// The walk alone: lists a tree into a file through a line sink, with no
// window, as the program would (header line, extension rule asked for each
// file line, a pump that checks the clock between entries).
//
//   bench_walk all|dirs ROOT OUT
//
// Prints the number of lines written and the seconds from the walk's start
// to its last line written: the walk timed inside, without the start and
// the end of a process.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "listing/forms/name_decoder.h"
#include "listing/walk/walk.h"

namespace {

// Gathers lines and writes them in large blocks, like a buffered stream.
class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kBlock + 4096); }
  void Line(std::string_view line) {
    buffer_.append(line);
    buffer_ += '\n';
    ++lines_;
    if (buffer_.size() >= kBlock) Drain();
  }
  void Drain() {
    const char* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
      const ssize_t n = write(fd_, p, left);
      if (n < 0) {
        std::perror("write");
        std::exit(1);
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }
  long lines() const { return lines_; }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  int fd_;
  std::string buffer_;
  long lines_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "all") != 0 && std::strcmp(argv[1], "dirs") != 0)) {
    std::fprintf(stderr, "usage: bench_walk all|dirs ROOT OUT\n");
    return 2;
  }
  const int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(argv[3]);
    return 1;
  }
  const auto decoder = verlamo::NameDecoder::ForCurrentLocale();
  FileSink sink(fd);
  sink.Line(argv[2]);
  verlamo::WalkSettings settings;
  settings.root = argv[2];
  settings.indent_unit = "\t";
  settings.append_line = [&sink](std::string_view line) { sink.Line(line); };
  settings.strip_extension = [] { return true; };
  // The window's pump looks at the clock between entries and hands over to
  // the event loop every few milliseconds; here it only looks.
  auto last = std::chrono::steady_clock::now();
  long slices = 0;
  settings.pump = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= std::chrono::milliseconds(10)) {
      last = now;
      ++slices;
    }
    return true;
  };
  settings.decoder = decoder.get();
  const auto start = std::chrono::steady_clock::now();
  verlamo::WalkReport report;
  verlamo::Walk(
      std::strcmp(argv[1], "all") == 0 ? verlamo::WalkMode::kFilesAndFolders : verlamo::WalkMode::kFoldersOnly,
      settings, &report);
  sink.Drain();
  const std::chrono::duration<double> walked = std::chrono::steady_clock::now() - start;
  close(fd);
  // Lines, seconds, and the readers the walk had at most.
  std::printf("%ld %.4f %zu\n", sink.lines(), walked.count(), report.readers);
  return slices < 0;  // keeps the clock reads from being optimised away
}
