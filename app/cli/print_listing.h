#pragma once
// The print form: the listing written to a file descriptor, no window.

#include <functional>
#include <memory>
#include <string_view>

#include "app/cli/command_line.h"
#include "listing/forms/form_parts.h"
#include "listing/run/listing_run.h"

namespace verlamo {

class NameDecoder;

/// Whether the options ask for the text form's lines alone: no sizes,
/// totals or report.
bool PlainText(const PrintOptions& options);

/// The form `format` names, writing its bytes into `buffer`, or for the
/// text form its lines, indented by `indent_unit`, to `line`.
std::unique_ptr<EntrySink> MakeForm(PrintFormat format, const FormOptions& options, FormBuffer& buffer,
                                    std::string_view indent_unit, const std::function<void(std::string_view)>& line);

/// Lists `run` (its root, mode, listing options, pump and report set) in
/// the form the options ask for: the form's bytes into `buffer`, the text
/// form's lines (with sizes, totals or report) to `line`. All that was
/// written is flushed from `buffer` at the end. True when the whole tree
/// was walked.
bool ListInForm(ListingRun run, const PrintOptions& options, const NameDecoder* decoder, FormBuffer& buffer,
                const std::function<void(std::string_view)>& line);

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
