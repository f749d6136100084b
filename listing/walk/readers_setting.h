#pragma once
// VERLAMO_READERS: how many threads read folders ahead of the walk.

#include <cstddef>
#include <cstdio>
#include <string>

namespace verlamo {

struct ReadersSetting {
  /// The readers asked for, or `fallback` when the value is not used (0:
  /// the walk sets the count itself).
  std::size_t readers = 0;
  /// Why the value is not used, one line without the program's name and
  /// without its line feed; empty when it is used or not set at all.
  std::string problem;
};

/// `value` (nullptr when not set) as a number of readers: a whole number
/// from 1 (the walk reads every folder itself) to 64.
ReadersSetting ReadersNamed(const char* value, std::size_t fallback);

/// ReadersNamed, with the problem said on `out` ("verlamo: ..." and a line
/// feed) once for as long as the value stays the same, however many walks
/// ask and from whichever thread.
std::size_t ReadersSaid(const char* value, std::size_t fallback, std::FILE* out);

}  // namespace verlamo
