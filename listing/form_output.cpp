#include "listing/form_output.h"

#include <stdio.h>

#include <utility>

#include "listing/ext_rule.h"
#include "listing/name_decoder.h"
#include "toolkit/utf8.h"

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

std::string ShownName(const ListedEntry& entry, const FormOptions& options) {
  std::string name = ShownPath(entry.name, options);
  if (options.strip_extension && entry.kind == EntryKind::kFile) return StripExtension(name);
  return name;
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

void AppendMarkdownText(std::string& out, std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const bool edge = i == 0 || i + 1 == utf8.size();
    if (c < 0x20 || c == 0x7f || (c == ' ' && edge)) {
      out += "&#" + std::to_string(c) + ';';
    } else if ((c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~')) {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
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
