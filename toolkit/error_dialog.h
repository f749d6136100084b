#pragma once
// The error dialog for a failure that reached the event loop.

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace tk {

enum class ErrorDialogAnswer { kGoOn, kAbort };

/// Shows the failure's message in a modal dialog over the active window
/// (`fallback_parent` when none is active) and waits for OK or Abort;
/// closing it is OK.
ErrorDialogAnswer RunErrorDialog(std::string_view message, const std::string& title, GtkWindow* fallback_parent);

}  // namespace tk
