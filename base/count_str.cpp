#include "base/count_str.h"

#include <limits>

namespace verlamo {

int32_t CountStr(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return 0;
  // Text handed over from C strings ends at its first zero byte.
  text = text.substr(0, text.find('\0'));
  int32_t count = 0;
  size_t pos = 0;
  while (pos + pattern.size() <= text.size()) {
    if (text.compare(pos, pattern.size(), pattern) == 0) {
      if (count == std::numeric_limits<int32_t>::max()) break;
      ++count;
      pos += pattern.size();  // non-overlapping: go on after the match
    } else {
      ++pos;
    }
  }
  return count;
}

}  // namespace verlamo
