#pragma once
// Writing the listing to a file.

#include <cstddef>
#include <string>
#include <string_view>

namespace verlamo {

/// The file form of a text: every line (LF, CR, CR LF and U+2029 each end
/// one) followed by one LF. An empty text gives an empty result.
std::string FileContentFromText(std::string_view text);

/// The same in place, for a text too large to copy: every separator
/// becomes one LF; returns the new size. The file form is the result plus
/// one LF when it is not empty and does not end with LF.
std::size_t NormaliseLineEnds(char* text, std::size_t size);

struct WriteResult {
  bool ok = true;
  /// The failure's message, ready to be shown; empty when ok.
  std::string message;
};

/// Writes `content` and then `tail` to the file at `path`, locked against
/// other writers. Never destroys the old content on a foreseeable failure
/// (no space, quota, locked by another process).
WriteResult WriteFileContent(const std::string& path, std::string_view content,
                             std::string_view tail = {});

}  // namespace verlamo
