#pragma once
// A whole block of bytes to a descriptor, for writers that block.

#include <string_view>

namespace verlamo {

/// Writes the whole of `bytes` to `fd`, going on after a signal and after a
/// short write: 0, or the errno of the write that failed (a write that
/// takes nothing counts as EIO, so a descriptor that takes no bytes ends
/// the loop instead of spinning it).
int WriteAll(int fd, std::string_view bytes);

}  // namespace verlamo
