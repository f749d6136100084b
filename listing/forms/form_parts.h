#pragma once
// What the print form's output forms share: the options they take, the
// buffer they write into, the names as shown, sizes, times, the report
// line and the escaping of each format.

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "listing/forms/entry.h"

namespace verlamo {

class NameDecoder;

struct FormOptions {
  /// Converts names to UTF-8 for display; nullptr when names are UTF-8
  /// already (bytes that are not become U+FFFD, as in the window).
  const NameDecoder* decoder = nullptr;
  /// File names without their extension (StripExtension).
  bool strip_extension = false;
  /// Folders only: the report counts no files, and files that come all
  /// the same (walked for the folders' totals) are not shown; their sizes
  /// count for the whole total.
  bool folders_only = false;
  /// The tree form's connectors in ASCII.
  bool ascii = false;
  /// The count of folders and files after the listing.
  bool report = false;
  /// Each file's size (its entry's status must be set).
  bool size = false;
  /// Each folder's total (its entry's total must be set); the whole total
  /// in the report.
  bool du = false;
  /// Sizes in K, M, G, ... rather than bytes.
  bool human = false;
  /// The chosen folder as named on the command line, for the top line of
  /// the forms that name it (all but the text form, which keeps the
  /// window's header); empty: the path the walk was given.
  std::string root_name;
};

/// Where a form writes: bytes gather in text() and go to the drain in
/// blocks, so a form appends freely and calls Wrote() after each entry.
class FormBuffer {
 public:
  using Drain = std::function<void(std::string_view bytes)>;
  explicit FormBuffer(Drain drain, std::size_t block_bytes = 64 << 10);
  /// Hands over what is left.
  ~FormBuffer();
  FormBuffer(const FormBuffer&) = delete;
  FormBuffer& operator=(const FormBuffer&) = delete;

  std::string& text() { return text_; }
  /// Drains once a block has gathered.
  void Wrote() {
    if (text_.size() >= block_bytes_) Flush();
  }
  /// Drains whatever has gathered (nothing when it is empty).
  void Flush();

 private:
  Drain drain_;
  std::size_t block_bytes_;
  std::string text_;
};

/// The name as a form shows it: valid UTF-8 (converted by the decoder, or
/// with U+FFFD for bytes that are not UTF-8), a file's without its
/// extension when asked.
std::string ShownName(const ListedEntry& entry, const FormOptions& options);
/// The same, as a view of the entry's own bytes when they need no change
/// (its marks say so), else of `scratch`, which then holds it.
std::string_view ShownNameView(const ListedEntry& entry, const FormOptions& options, std::string& scratch);
/// Whether the shown name is the entry's own bytes and holds none of
/// `marks` (tk::NameMark): a form that escapes those may copy it as it is.
bool ShownNameLacks(const ListedEntry& entry, const FormOptions& options, unsigned char marks);
/// The chosen folder's path as shown: converted as a name is.
std::string ShownPath(std::string_view path, const FormOptions& options);
/// What a form's top line names the chosen folder at `root`: its name as
/// given when there is one (as tree prints "."), else the path; shown as
/// ShownPath.
std::string ShownRoot(std::string_view root, const FormOptions& options);

/// A size as `tree` prints it without its padding: bytes, or with `human`
/// in K, M, G, T, ... (powers of 1024) with one decimal below 10 units.
std::string SizeText(std::uint64_t bytes, bool human);

/// What a form shows as the entry's size, if anything: a file's with
/// options.size, a folder's total with options.du.
bool HasShownSize(const ListedEntry& entry, const FormOptions& options);
std::uint64_t ShownSize(const ListedEntry& entry);
/// Appends the shown size, if there is one, as SizeText between `open`
/// and `close`: what the line forms put after a name.
void AppendShownSize(std::string& text, const ListedEntry& entry, const FormOptions& options, std::string_view open,
                     std::string_view close);

/// ISO 8601 in local time with the zone's offset: 2024-05-01T13:45:10+02:00.
std::string IsoTime(const struct timespec& when);

/// Counts what a report tells: the folder and file entries shown (the
/// chosen folder not among them), and the sizes of the files.
class ReportCount {
 public:
  void Add(const ListedEntry& entry);
  /// True for an entry the form must not show (a file when folders only),
  /// counted for the whole total alone; otherwise false, and Add is
  /// still the form's to call.
  bool Hidden(const ListedEntry& entry, const FormOptions& options);
  std::uint64_t folders() const { return folders_; }
  std::uint64_t files() const { return files_; }
  std::uint64_t bytes() const { return bytes_; }
  /// "3 directories, 1 file"; folders only: "3 directories"; with du the
  /// whole total before it: "4096 bytes used in 3 directories, 1 file",
  /// with human "12K used in ...".
  std::string Line(const FormOptions& options) const;
  /// Ends a line form: the report after a blank line when asked, then
  /// what is still buffered goes out.
  void EndLines(FormBuffer& out, const FormOptions& options) const;

 private:
  std::uint64_t folders_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
};

/// Appends `utf8` as a JSON string, quotes included: control characters,
/// quote and backslash escaped, everything else as it is.
void AppendJsonString(std::string& out, std::string_view utf8);
/// Appends `utf8` as HTML text (also fit for a quoted attribute value).
void AppendHtmlText(std::string& out, std::string_view utf8);
/// Appends `utf8` as the text of a list item that CommonMark renders as
/// exactly these characters, and that reads as they are where Markdown is
/// not rendered: only what would be markup there goes behind a backslash
/// (a heading's "#", a quote's ">", a list's "-", "+", "*" and "1." or
/// "1)", a thematic break, "*", "_", "`" and "~" where two could pair, a
/// "[" that could open a link, every "<", an "&" that starts a character
/// reference, a "\" before punctuation); control characters and spaces at
/// either end as character references.
void AppendMarkdownText(std::string& out, std::string_view utf8);
/// Appends `field` as one CSV field (RFC 4180): quoted, with its quotes
/// doubled, when it holds a comma, a quote, CR or LF.
void AppendCsvField(std::string& out, std::string_view field);

}  // namespace verlamo
