#include "toolkit/spin_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tk {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest decimal number at the start of `s` (sign, digits,
// one decimal mark, exponent), or 0 when `s` does not begin with one.
std::size_t NumberPrefixLength(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    std::size_t j = i + 1, fraction = 0;
    while (j < s.size() && IsDigit(s[j])) ++j, ++fraction;
    if (digits + fraction > 0) i = j, digits += fraction;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && IsDigit(s[j])) {
      while (j < s.size() && IsDigit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

double ParseNumber(std::string_view number) {
  std::string text(number);
  std::replace(text.begin(), text.end(), ',', '.');
  const char* first = text.data();
  if (*first == '+') ++first;  // from_chars takes "-" but not "+"
  double value = 0;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: which one the exponent's sign tells.
    const bool tiny = text.find("e-") != std::string::npos || text.find("E-") != std::string::npos;
    const bool negative = *first == '-';
    value = tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  return value;
}

double Limit(double v, SpinRange range) {
  if (std::isnan(v)) return range.min;
  return std::clamp(v, range.min, range.max);
}

}  // namespace

std::optional<double> SpinValueFromText(std::string_view text, SpinRange range) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  const std::size_t n = NumberPrefixLength(text);
  if (n == 0 || n != text.size()) return std::nullopt;
  return Limit(ParseNumber(text), range);
}

std::string SpinRewrittenText(std::string_view text, SpinRange range) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  const std::size_t n = NumberPrefixLength(text);
  const double value = n == 0 ? range.min : Limit(ParseNumber(text.substr(0, n)), range);
  return std::to_string(SpinValueRead(value));
}

int SpinValueRead(double value) {
  // nearbyint rounds in the current mode, which is to nearest with ties to even.
  return static_cast<int>(std::nearbyint(value));
}

bool SpinCharAccepted(std::uint32_t ch) {
  switch (ch) {
    case '+':
    case '-':
    case 'e':
    case 'E':
    case 0x08:  // Backspace
    case 0x03:  // Ctrl+C
    case 0x18:  // Ctrl+X
    case 0x16:  // Ctrl+V
    case 0x1A:  // Ctrl+Z
      return true;
    default:
      return ch >= '0' && ch <= '9';
  }
}

}  // namespace tk
