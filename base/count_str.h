#pragma once
// Counting a short pattern in a line of text.

#include <cstdint>
#include <string_view>

namespace verlamo {

/// Number of non-overlapping occurrences of `pattern` in `text`, scanning
/// from the left byte by byte. Only the bytes of `text` before its first zero
/// byte count as text; a match must lie wholly inside them. The pattern is
/// compared as given (all its bytes). An empty pattern gives 0. The count
/// saturates at INT32_MAX.
int32_t CountStr(std::string_view text, std::string_view pattern);

}  // namespace verlamo
