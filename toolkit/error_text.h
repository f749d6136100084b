#pragma once
// How a failure that reached the event loop is worded in the error dialog.

#include <string>
#include <string_view>

namespace tk {

/// The message made valid UTF-8, with a full stop appended unless it is
/// empty or already ends with ".".
std::string ErrorMessageSentence(std::string_view message);

/// The error dialog's whole text for a failure's message.
std::string ErrorDialogText(std::string_view message);

/// The application's title: the program's file name without its folder
/// and without its last extension ("/usr/bin/verlamo" gives "verlamo").
std::string ProgramTitle(std::string_view program_path);

}  // namespace tk
