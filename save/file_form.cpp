#include "save/file_form.h"

namespace verlamo {
namespace {

// Every separator becomes one LF; returns the new size, which is never
// more than the old one (every separator becomes one byte).
std::size_t NormaliseLineEnds(char* text, std::size_t size) {
  char* o = text;
  const char* p = text;
  const char* const end = text + size;
  while (p < end) {
    const char c = *p;
    if (c == '\r') {
      *o++ = '\n';
      ++p;
      if (p < end && *p == '\n') ++p;
    } else if (c == '\xE2' && end - p >= 3 && p[1] == '\x80' && p[2] == '\xA9') {
      *o++ = '\n';  // U+2029 PARAGRAPH SEPARATOR
      p += 3;
    } else {
      *o++ = c;
      ++p;
    }
  }
  return static_cast<std::size_t>(o - text);
}

}  // namespace

FileForm ToFileForm(char* text, std::size_t size) {
  const std::size_t n = NormaliseLineEnds(text, size);
  // Every LF left came from a separator, so a last byte other than LF
  // means the last line is unterminated.
  const bool unterminated = n > 0 && text[n - 1] != '\n';
  return {{text, n}, unterminated ? "\n" : ""};
}

}  // namespace verlamo
