#include "listing/forms/form_parts.h"

#include <stdio.h>

#include <cctype>
#include <utility>

#include "base/utf8.h"
#include "listing/forms/ext_rule.h"
#include "listing/forms/name_decoder.h"

namespace verlamo {

FormBuffer::FormBuffer(Drain drain, std::size_t block_bytes) : drain_(std::move(drain)), block_bytes_(block_bytes) {
  text_.reserve(block_bytes_ + 4096);
}

FormBuffer::~FormBuffer() { Flush(); }

void FormBuffer::Flush() {
  if (text_.empty()) return;
  drain_(text_);
  text_.clear();
}

std::string ShownPath(std::string_view path, const FormOptions& options) {
  if (options.decoder != nullptr) return options.decoder->Decode(path);
  if (tk::IsValidUtf8(path)) return std::string(path);
  return tk::MakeValidUtf8(path);
}

std::string ShownRoot(std::string_view root, const FormOptions& options) {
  return ShownPath(options.root_name.empty() ? root : std::string_view(options.root_name), options);
}

std::string ShownName(const ListedEntry& entry, const FormOptions& options) {
  std::string name = ShownPath(entry.name, options);
  if (options.strip_extension && entry.kind == EntryKind::kFile) return StripExtension(name);
  return name;
}

std::string_view ShownNameView(const ListedEntry& entry, const FormOptions& options, std::string& scratch) {
  if (options.decoder == nullptr && (entry.marks & tk::kNotUtf8) == 0) {
    std::string_view name = entry.name;
    if (options.strip_extension && entry.kind == EntryKind::kFile) name = name.substr(0, name.rfind('.'));
    return name;
  }
  scratch = ShownName(entry, options);
  return scratch;
}

bool ShownNameLacks(const ListedEntry& entry, const FormOptions& options, unsigned char marks) {
  return options.decoder == nullptr && (entry.marks & (tk::kNotUtf8 | marks)) == 0;
}

std::string SizeText(std::uint64_t bytes, bool human) {
  if (!human || bytes < 1024) return std::to_string(bytes);
  static constexpr char kUnits[] = "KMGTPE";
  // Whole units of 1024 taken off until under a mebi of the unit before,
  // then one step as a fraction: 1048575 bytes are 1024K, not 1.0M; the
  // decimal goes by the whole units, so 10239 bytes are 10.0K.
  int unit = 0;
  while (bytes >= (std::uint64_t{1} << 20)) {
    bytes >>= 10;
    ++unit;
  }
  const double value = static_cast<double>(bytes) / 1024.0;
  char text[32];
  snprintf(text, sizeof text, bytes >= 10 * 1024 ? "%.0f%c" : "%.1f%c", value, kUnits[unit]);
  return text;
}

bool HasShownSize(const ListedEntry& entry, const FormOptions& options) {
  return entry.kind == EntryKind::kFile ? options.size && entry.status != nullptr : options.du;
}

std::uint64_t ShownSize(const ListedEntry& entry) {
  if (entry.kind == EntryKind::kFolder) return entry.total;
  return entry.status != nullptr && entry.status->st_size > 0 ? static_cast<std::uint64_t>(entry.status->st_size) : 0;
}

void AppendShownSize(std::string& text, const ListedEntry& entry, const FormOptions& options, std::string_view open,
                     std::string_view close) {
  if (!HasShownSize(entry, options)) return;
  text += open;
  text += SizeText(ShownSize(entry), options.human);
  text += close;
}

std::string IsoTime(const struct timespec& when) {
  struct tm local;
  const time_t seconds = when.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return std::string();
  // Four digits for the years 0000 to 9999 (strftime's %Y gives "12" for
  // the year 12); beyond them ISO 8601's expanded form, a sign and six
  // digits at least (+010000, -000001), as ECMAScript writes such years.
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  // The offset in whole minutes, as %z gives it, in the extended form
  // (+02:00).
  const long offset = local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff;
  char text[96];
  const int n = snprintf(text, sizeof text,
                         year >= 0 && year <= 9999 ? "%04lld-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld"
                                                   : "%+07lld-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                         year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                         local.tm_gmtoff < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return std::string();
  return std::string(text, static_cast<std::size_t>(n));
}

// The whole total is what the chosen folder's own entries hold: its files
// and its folders' totals, which count what lies below the depth too.
void ReportCount::Add(const ListedEntry& entry) {
  if (entry.kind == EntryKind::kFolder) ++folders_;
  else ++files_;
  if (entry.level == 1) bytes_ += ShownSize(entry);
}

bool ReportCount::Hidden(const ListedEntry& entry, const FormOptions& options) {
  if (!options.folders_only || entry.kind != EntryKind::kFile) return false;
  if (entry.level == 1) bytes_ += ShownSize(entry);
  return true;
}

std::string ReportCount::Line(const FormOptions& options) const {
  std::string line;
  if (options.du) {
    // The unit after the number: "bytes", or K, M, ... with human.
    line = SizeText(bytes_, options.human);
    if (!options.human || bytes_ < 1024) line += bytes_ == 1 ? " byte" : " bytes";
    line += " used in ";
  }
  line += std::to_string(folders_) + (folders_ == 1 ? " directory" : " directories");
  if (!options.folders_only) line += ", " + std::to_string(files_) + (files_ == 1 ? " file" : " files");
  return line;
}

void ReportCount::EndLines(FormBuffer& out, const FormOptions& options) const {
  if (options.report) out.text() += "\n" + Line(options) + "\n";
  out.Flush();
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void AppendHtmlText(std::string& out, std::string_view utf8) {
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters other than tab and line breaks are not
        // allowed in an HTML document, not even as references: each is
        // shown as the symbol that stands for it (U+2400 + c, U+2421).
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
          const unsigned symbol = c == 0x7f ? 0x2421 : 0x2400 + c;
          out += static_cast<char>(0xE0 | (symbol >> 12));
          out += static_cast<char>(0x80 | ((symbol >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (symbol & 0x3F));
        } else {
          out += ch;
        }
    }
  }
}

namespace {

bool IsAsciiPunct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsBlankOrEnd(std::string_view s, std::size_t i) { return i >= s.size() || s[i] == ' ' || s[i] == '\t'; }

// The line is a thematic break: three or more of one of - _ * and blanks.
bool IsThematicBreak(std::string_view s) {
  const char mark = s.empty() ? '\0' : s[0];
  if (mark != '-' && mark != '_' && mark != '*') return false;
  std::size_t marks = 0;
  for (const char c : s) {
    if (c == mark) ++marks;
    else if (c != ' ' && c != '\t') return false;
  }
  return marks >= 3;
}

// "&" starts what CommonMark may read as a character reference: &name;,
// &#digits; or &#xhex;.
bool StartsReference(std::string_view s, std::size_t amp) {
  std::size_t i = amp + 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    const std::size_t from = i;
    while (i < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[i])) != 0 : (s[i] >= '0' && s[i] <= '9')))
      ++i;
    return i > from && i < s.size() && s[i] == ';';
  }
  const std::size_t from = i;
  while (i < s.size() && IsAsciiAlnum(static_cast<unsigned char>(s[i]))) ++i;
  return i > from && i < s.size() && s[i] == ';';
}

}  // namespace

void AppendMarkdownText(std::string& out, std::string_view utf8) {
  const std::string_view s = utf8;
  const std::size_t n = s.size();
  std::size_t stars = 0, unders = 0, ticks = 0, tildes = 0;
  for (const char c : s) {
    stars += c == '*';
    unders += c == '_';
    ticks += c == '`';
    tildes += c == '~';
  }
  // What would start a block at the start of the item's text: a heading,
  // a quote, a list item, a thematic break, a code fence.
  std::size_t block_mark = std::string_view::npos;
  if (n > 0) {
    const char c0 = s[0];
    std::size_t hashes = 0;
    while (hashes < n && s[hashes] == '#') ++hashes;
    std::size_t digits = 0;
    while (digits < n && s[digits] >= '0' && s[digits] <= '9') ++digits;
    if ((c0 == '#' && hashes <= 6 && IsBlankOrEnd(s, hashes)) || c0 == '>' ||
        ((c0 == '-' || c0 == '+' || c0 == '*') && IsBlankOrEnd(s, 1)) || IsThematicBreak(s))
      block_mark = 0;
    else if (digits >= 1 && digits <= 9 && digits < n && (s[digits] == '.' || s[digits] == ')') &&
             IsBlankOrEnd(s, digits + 1))
      block_mark = digits;  // "1." and "1)": the mark after the number
  }
  // Each character's form; a backslash is escaped once the next form is
  // known to begin with punctuation.
  std::string next_form, form;
  const auto form_of = [&](std::size_t i, std::string& f) {
    f.clear();
    const auto c = static_cast<unsigned char>(s[i]);
    const bool edge = i == 0 || i + 1 == n;
    // Spaces at either end would be dropped, controls are not text.
    if (c < 0x20 || c == 0x7f || (c == ' ' && edge)) {
      f = "&#" + std::to_string(c) + ';';
      return;
    }
    const unsigned char before = i > 0 ? static_cast<unsigned char>(s[i - 1]) : ' ';
    const unsigned char after = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : ' ';
    bool escape = i == block_mark;
    switch (c) {
      case '*':
        escape = escape || stars >= 2;  // emphasis needs an opening and a closing run
        break;
      case '_':
        // Between letters or digits "_" neither opens nor closes.
        escape = escape || (unders >= 2 && !(IsAsciiAlnum(before) && IsAsciiAlnum(after)));
        break;
      case '`':
        escape = escape || ticks >= 2;  // a code span or a fence needs two
        break;
      case '~':
        escape = escape || tildes >= 2;  // a fence, or struck-through text where ~~ strikes
        break;
      case '[':
        // A link, or a reference definition at the start.
        escape = escape || i == 0 || s.find(']', i + 1) != std::string_view::npos;
        break;
      case '<':
        escape = true;  // raw HTML and autolinks
        break;
      case '&':
        escape = escape || StartsReference(s, i);
        break;
      default:
        break;
    }
    if (escape) f += '\\';
    f += static_cast<char>(c);
  };
  if (n > 0) form_of(0, next_form);
  for (std::size_t i = 0; i < n; ++i) {
    form.swap(next_form);
    if (i + 1 < n) form_of(i + 1, next_form);
    else next_form.clear();
    if (s[i] == '\\' && form == "\\" && !next_form.empty() && IsAsciiPunct(static_cast<unsigned char>(next_form[0])))
      out += '\\';
    out += form;
  }
}

void AppendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace verlamo
