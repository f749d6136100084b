#pragma once
// UTF-8 checks for text handed to the toolkit, which holds valid UTF-8 only.

#include <string>
#include <string_view>

namespace tk {

/// True when `s` is valid UTF-8 (no overlong forms, surrogates, code points
/// above U+10FFFF or zero bytes).
bool IsValidUtf8(std::string_view s);

/// True when `s` is valid UTF-8 that holds no line break of the text area
/// (LF, CR, U+2029): as a line, it stands as it is.
bool IsPlainLine(std::string_view s);

/// `s` with each byte that is not part of a valid UTF-8 sequence replaced
/// by U+FFFD; valid text comes back unchanged.
std::string MakeValidUtf8(std::string_view s);

}  // namespace tk
