/*
 * Words a failure for the error dialog and derives the application's title from the program's
 * path.
 */
#include "toolkit/error_text.h"

#include "base/utf8.h"

namespace tk {

std::string ErrorMessageSentence(std::string_view message) {
  std::string text = MakeValidUtf8(message);
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

std::string ErrorDialogText(std::string_view message) {
  return ErrorMessageSentence(message) +
         "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
}

std::string ProgramTitle(std::string_view program_path) {
  // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name.
  std::string_view name = program_path.substr(program_path.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace tk
