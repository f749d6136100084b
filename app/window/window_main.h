#pragma once
// The window form's entry point, in the module the program loads for it.

namespace verlamo {

/// Takes the toolkit's options out of argv, then the program's own
/// (a usage error gives exit status 2 before any display is opened), and
/// runs the window until it is closed; returns the exit status.
using WindowMainFn = int (*)(int argc, char** argv);

}  // namespace verlamo

#define VERLAMO_WINDOW_MAIN_SYMBOL "verlamo_window_main"
