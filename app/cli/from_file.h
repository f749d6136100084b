#pragma once
// --from-file: a listing read back from its text and written in a form.

#include "app/cli/command_line.h"

namespace verlamo {

/// Reads the listing from options.file ("-": `in_fd`) and writes it to
/// `out_fd` in options.format, as it is read: only the tree form, which
/// must know whether a line is the last of its folder before writing it,
/// reads the lines twice (standard input is kept in a temporary file for
/// that) and holds a bit a line. Returns the exit status: 0 when written;
/// 1 with a one-line message on `err_fd` when the file cannot be read or
/// the output cannot be written (silently when its reader went away).
int PrintFromFile(const FromFileOptions& options, int in_fd, int out_fd, int err_fd);

}  // namespace verlamo
