#pragma once
// The print form: the listing written to a file descriptor, no window.

#include "app/cli/command_line.h"

namespace verlamo {

class NameDecoder;

/// Writes the listing of options.folder to `out_fd`: the text the window
/// holds for the same settings (header line and walk alike), each line
/// ended by LF, streamed as it is found. Returns the exit status: 0 when
/// the tree was walked; 1 when the folder cannot be opened, the walk ran
/// out of descriptors before the end or the output cannot be written,
/// with a one-line message on `err_fd`, except for a
/// reader that has gone away (EPIPE), which ends the walk at once and
/// silently. `decoder` converts names for display (nullptr: UTF-8).
int PrintListing(const PrintOptions& options, int out_fd, int err_fd, const NameDecoder* decoder);

}  // namespace verlamo
