#pragma once
// Error numbers as text for messages shown to the user.

#include <string>

namespace verlamo {

/// The Linux (x86-64, asm-generic numbering) description of error number `e`,
/// e.g. 13 -> "Permission denied", 0 -> "Success". The text is fixed here
/// rather than taken from the C library, so messages read the same whatever
/// the library or locale. Numbers the kernel leaves unused (41, 58) and any
/// number outside 0..124 give "Unknown Error (N)".
std::string ErrnoText(int e);

}  // namespace verlamo
