#include "app/cli/print_listing.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "listing/forms/forms.h"
#include "listing/forms/text_form.h"
#include "listing/run/listing_run.h"
#include "listing/run/named_folder.h"
#include "save/file_form.h"
#include "save/write_all.h"
#include "save/writer.h"

namespace verlamo {
namespace {

// Output goes out in blocks of about this size, and at least this often
// while the walk finds lines, so a reader sees the first ones at once.
constexpr std::size_t kBlockBytes = 64 << 10;
constexpr auto kFlushInterval = std::chrono::milliseconds(20);

// The window's lines as bytes: what a save of the listing writes.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) { buffer_.reserve(kBlockBytes + 4096); }

  void Line(std::string_view line) {
    if (error_ != 0) return;
    const std::size_t start = buffer_.size();
    // The text area holds valid UTF-8 only, and a line break in a name
    // (CR, CR LF, U+2029) breaks the line there; the LF that ends the line
    // goes in first, so a CR at the end of a name pairs with it as it does
    // in the text area.
    if (tk::IsValidUtf8(line)) buffer_.append(line);
    else buffer_ += tk::MakeValidUtf8(line);
    buffer_ += '\n';
    // The line ends in LF, so the file form needs no tail.
    buffer_.resize(start + ToFileForm(buffer_.data() + start, buffer_.size() - start).content.size());
    if (buffer_.size() >= kBlockBytes) Flush();
  }

  // A line whose name is UTF-8 without a line break (tk::NameMarks) and whose indentation is
  // tabs or spaces: its file form is itself.
  void PlainLine(std::string_view indent, std::string_view name) {
    if (error_ != 0) return;
    buffer_.append(indent);
    buffer_.append(name);
    buffer_ += '\n';
    if (buffer_.size() >= kBlockBytes) Flush();
  }

  // Bytes of a form that are valid UTF-8 already, as they are.
  void Bytes(std::string_view bytes) {
    if (error_ != 0) return;
    buffer_.append(bytes);
    if (buffer_.size() >= kBlockBytes) Flush();
  }

  void Flush() {
    if (error_ == 0) error_ = WriteAll(fd_, buffer_);
    buffer_.clear();
    last_flush_ = std::chrono::steady_clock::now();
  }

  // Called between entries: sends what waits once it has waited long
  // enough. The clock is read only every so many entries.
  bool Between() {
    if (++entries_ % 64 == 0 && !buffer_.empty() && std::chrono::steady_clock::now() - last_flush_ >= kFlushInterval)
      Flush();
    return error_ == 0;
  }

  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  unsigned entries_ = 0;
  std::string buffer_;
  std::chrono::steady_clock::time_point last_flush_ = std::chrono::steady_clock::now();
};

void Message(int fd, const std::string& text) { WriteAll(fd, "verlamo: " + text + "\n"); }

}  // namespace

bool PlainText(const PrintOptions& options) {
  return options.format == PrintFormat::kText && !options.report && !options.size && !options.du;
}

std::unique_ptr<EntrySink> MakeForm(PrintFormat format, const FormOptions& options, FormBuffer& buffer,
                                    std::string_view indent_unit, const std::function<void(std::string_view)>& line) {
  switch (format) {
    case PrintFormat::kText:
      return MakeCountedTextForm(options, std::string(indent_unit), line);
    case PrintFormat::kTree:
      return MakeTreeForm(options, buffer);
    case PrintFormat::kJson:
      return MakeJsonForm(options, buffer);
    case PrintFormat::kHtml:
      return MakeHtmlForm(options, buffer);
    case PrintFormat::kMarkdown:
      return MakeMarkdownForm(options, buffer);
    case PrintFormat::kCsv:
      return MakeCsvForm(options, buffer);
  }
  return nullptr;
}

bool ListInForm(ListingRun run, const PrintOptions& options, const NameDecoder* decoder, FormBuffer& buffer,
                const std::function<void(std::string_view)>& line) {
  run.need_status = options.size || options.format == PrintFormat::kCsv;
  run.need_totals = options.du;
  run.need_last = options.format == PrintFormat::kTree;
  FormOptions form_options;
  form_options.decoder = decoder;
  form_options.strip_extension = options.strip_extension;
  form_options.folders_only = options.folders_only;
  form_options.ascii = options.ascii;
  form_options.report = options.report;
  form_options.size = options.size;
  form_options.human = options.human;
  form_options.du = options.du;
  // As given, as tree names it: a listing of "." carries no home path.
  form_options.root_name = options.folder;
  const std::unique_ptr<EntrySink> form =
      MakeForm(options.format, form_options, buffer, IndentUnitFor(options.tab, options.spaces), line);
  const bool completed = ListTo(run, *form);
  buffer.Flush();
  return completed;
}

int PrintListing(const PrintOptions& options, int out_fd, int err_fd, const NameDecoder* decoder) {
  const NamedFolder folder = ResolveNamedFolder(options.folder);
  if (folder.error != 0) {
    Message(err_fd, "cannot open folder '" + options.folder + "': " + strerror(folder.error));
    return 1;
  }
  LineWriter out(out_fd);
  ListingRun run;
  run.root = folder.path;
  run.mode = options.folders_only ? WalkMode::kFoldersOnly : WalkMode::kFilesAndFolders;
  run.options = options.listing;
  WalkReport report;
  run.report = &report;
  if (PlainText(options)) {
    run.pump = [&out] { return out.Between(); };
    TextSettings text;
    text.indent_unit = IndentUnitFor(options.tab, options.spaces);
    const bool strip = options.strip_extension;
    text.strip_extension = [strip] { return strip; };
    text.decoder = decoder;
    text.plain_line = [&out](std::string_view indent, std::string_view name) { out.PlainLine(indent, name); };
    ListText(run, text, [&out](std::string_view line) { out.Line(line); });
  } else {
    // The writer gathers the form's bytes into its blocks and sends them
    // on time, as it does the text's lines.
    FormBuffer buffer([&out](std::string_view bytes) { out.Bytes(bytes); }, 4096);
    run.pump = [&out, &buffer] {
      buffer.Flush();
      return out.Between();
    };
    ListInForm(run, options, decoder, buffer, [&out](std::string_view line) { out.Line(line); });
  }
  out.Flush();
  if (out.error() == 0 && report.error != 0) {
    Message(err_fd, "the listing of '" + options.folder +
                        "' stopped short: no file descriptor was left to open the next folder (" +
                        strerror(report.error) + ")");
    return 1;
  }
  if (out.error() == 0) return 0;
  if (out.error() != EPIPE) Message(err_fd, std::string("cannot write the listing: ") + strerror(out.error()));
  return 1;
}

}  // namespace verlamo
