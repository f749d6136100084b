/*
 * Checks, classifies and repairs text one UTF-8 sequence at a time. The three public functions
 * share one test that gives a sequence's length, or 0 for a bad byte: validation stops there,
 * marking records it and goes on, repair substitutes it. Both of the latter resume at the very
 * next byte, so they agree on what is invalid.
 */
#include "base/utf8.h"

#include <array>
#include <cstdint>

namespace tk {
namespace {

// Length of the valid sequence starting at s[i], or 0 when the byte there
// does not start one. Same rules as GLib's validator, so text we pass on is
// never refused by the widgets.
std::size_t ValidSequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c == 0) return 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    // The second byte settles the range: E0 9F BF would be 0x7FF, which fits two bytes, and ED A0
    // 80 would be U+D800.
    const unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    const unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // Stray continuation bytes, C0, C1 and F5 to FF end here.
  return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Zero wraps round to the largest unsigned value, so it misses this path and is refused below.
    if (static_cast<unsigned char>(s[i]) - 1u < 0x7Fu) {  // ASCII fast path
      ++i;
      continue;
    }
    const std::size_t n = ValidSequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// The marks each ASCII byte gives a name.
constexpr std::array<unsigned char, 128> AsciiMarks() {
  std::array<unsigned char, 128> marks{};
  for (unsigned c = 0; c < 0x20; ++c) marks[c] = kControlMark;
  // Replaces the control mark the loop gave, so a zero byte counts as invalid only.
  marks[0] = kNotUtf8;
  marks['\n'] = marks['\r'] = kControlMark | kLineBreakMark;
  marks[0x7F] = kControlMark;
  marks['"'] = kQuoteMark | kMarkupMark;
  marks['\\'] = kQuoteMark;
  marks['<'] = marks['>'] = marks['&'] = marks['\''] = kMarkupMark;
  return marks;
}
constexpr std::array<unsigned char, 128> kAsciiMarks = AsciiMarks();

}  // namespace

unsigned char NameMarks(std::string_view s) {
  unsigned char marks = 0;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      marks |= kAsciiMarks[c];
      ++i;
      continue;
    }
    const std::size_t n = ValidSequenceLength(s, i);
    if (n == 0) {
      marks |= kNotUtf8;
      ++i;
      continue;
    }
    // U+2029 is the one break outside ASCII, so the table cannot hold it.
    if (s.substr(i, n) == "\xE2\x80\xA9") marks |= kLineBreakMark;
    i += n;
  }
  return marks;
}

std::string MakeValidUtf8(std::string_view s) {
  if (IsValidUtf8(s)) return std::string(s);
  std::string out;
  // Each replacement turns one byte into three, so 8 spare bytes cover four of them before the
  // string must grow.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = ValidSequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace tk
