#pragma once
// The file form of the text area's text: what a save writes.

#include <cstddef>
#include <string_view>

namespace verlamo {

/// What to write for a text: `content`, then `tail`. Together they are
/// every line of the text (LF, CR, CR LF and U+2029 each end one), each
/// followed by one LF; an empty text gives nothing.
struct FileForm {
  std::string_view content;
  std::string_view tail;
};

/// Makes the file form where the text lies, so a long text is not copied:
/// the `size` bytes at `text` are rewritten and `content` points into
/// them; `tail` is the LF a last line without a separator needs.
FileForm ToFileForm(char* text, std::size_t size);

}  // namespace verlamo
