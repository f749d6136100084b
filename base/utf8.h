#pragma once
// UTF-8 checks for text handed to the toolkit, which holds valid UTF-8 only.

#include <string>
#include <string_view>

namespace tk {

/// True when `s` is valid UTF-8 (no overlong forms, surrogates, code points
/// above U+10FFFF or zero bytes).
bool IsValidUtf8(std::string_view s);

/// What a name holds that an output form may have to write otherwise, a
/// bit each (NameMarks). A name without a form's bits stands in that form
/// as it is; one that was not looked at has them all (kAnyMark).
enum NameMark : unsigned char {
  kNotUtf8 = 1,        // not valid UTF-8 (IsValidUtf8)
  kLineBreakMark = 2,  // LF, CR or U+2029, where the text area breaks a line
  kControlMark = 4,    // a byte below 0x20, or 0x7F
  kQuoteMark = 8,      // '"' or '\\', which a JSON string escapes
  kMarkupMark = 16,    // < > & " ', which HTML text escapes
};
constexpr unsigned char kAnyMark = 0xFF;

/// The marks of `s`, in one pass.
unsigned char NameMarks(std::string_view s);

/// Whether a name of these marks is valid UTF-8 that holds no line break
/// of the text area (LF, CR, U+2029): as a line, it stands as it is.
constexpr bool IsPlainLine(unsigned char marks) { return (marks & (kNotUtf8 | kLineBreakMark)) == 0; }

/// `s` with each byte that is not part of a valid UTF-8 sequence replaced
/// by U+FFFD; valid text comes back unchanged.
std::string MakeValidUtf8(std::string_view s);

}  // namespace tk
