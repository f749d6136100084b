#pragma once
// Writing the listing to a file.

#include <string>
#include <string_view>

namespace verlamo {

/// The file form of a text: every line (LF, CR, CR LF and U+2029 each end
/// one) followed by one LF. An empty text gives an empty result.
std::string FileContentFromText(std::string_view text);

struct WriteResult {
  bool ok = true;
  /// The failure's message, ready to be shown; empty when ok.
  std::string message;
};

/// Writes `content` to the file at `path`, locked against other writers.
/// Never destroys the old content on a foreseeable failure (no space,
/// quota, locked by another process).
WriteResult WriteFileContent(const std::string& path, std::string_view content);

}  // namespace verlamo
