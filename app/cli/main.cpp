// Verlamo: shows a folder's tree as indented text.
//
// This program holds only what needs no display: the command line, the
// print form, --help and --version. The window and its toolkit live in a
// module loaded for the window form alone, so a print run does not carry
// the toolkit's libraries in its memory.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/from_file.h"
#include "app/cli/print_listing.h"
#include "app/window/window_main.h"
#include "listing/forms/name_decoder.h"

namespace {

void Put(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The window module, found from this program's own place: the same way
// from the program to the module in the build tree and when installed.
std::string WindowModulePath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return VERLAMO_WINDOW_MODULE_NAME;
  std::string path(self, static_cast<std::size_t>(n));
  path.erase(path.rfind('/') + 1);
  return path + VERLAMO_WINDOW_MODULE_FROM_PROGRAM;
}

int RunWindow(int argc, char** argv) {
  const std::string module = WindowModulePath();
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    Put(stderr, std::string("verlamo: cannot load the window: ") + dlerror() + "\n");
    return 1;
  }
  auto* window_main = reinterpret_cast<verlamo::WindowMainFn>(dlsym(handle, VERLAMO_WINDOW_MAIN_SYMBOL));
  if (!window_main) {
    Put(stderr, std::string("verlamo: cannot load the window: ") + dlerror() + "\n");
    return 1;
  }
  // Not unloaded: the toolkit's libraries keep their own state to the end.
  return window_main(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (verlamo::RequestedCommand(args)) {
    case verlamo::Command::kHelp:
      Put(stdout, verlamo::HelpText());
      return 0;
    case verlamo::Command::kVersion:
      Put(stdout, verlamo::VersionText());
      return 0;
    case verlamo::Command::kPrint: {
      const verlamo::CommandLine cl = verlamo::ParseCommandLine(args);
      if (cl.command != verlamo::Command::kPrint) {
        Put(stderr, "verlamo: " + cl.error + "\n" + verlamo::ShortUsage());
        return 2;
      }
      std::setlocale(LC_ALL, "");
      const auto decoder = verlamo::NameDecoder::ForCurrentLocale();
      return verlamo::PrintListing(cl.print, STDOUT_FILENO, STDERR_FILENO, decoder.get());
    }
    case verlamo::Command::kFromFile: {
      const verlamo::CommandLine cl = verlamo::ParseCommandLine(args);
      if (cl.command != verlamo::Command::kFromFile) {
        Put(stderr, "verlamo: " + cl.error + "\n" + verlamo::ShortUsage());
        return 2;
      }
      return verlamo::PrintFromFile(cl.from_file, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
    }
    default:
      return RunWindow(argc, argv);
  }
}
