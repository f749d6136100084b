// The window form of the program, loaded as a module by main.cpp.
#include "app/window/window_main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/listing_choices.h"
#include "app/window/main_form.h"
#include "listing/run/named_folder.h"
#include "toolkit/application.h"

namespace {

void Say(const std::string& line) {
  const std::string text = "verlamo: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int verlamo_window_main(int argc, char** argv) {
  // The toolkit's own options go first, so what is left is ours alone;
  // no display is opened yet, so a usage error never shows a window.
  tk::Application::TakeToolkitOptions(&argc, &argv);
  const verlamo::CommandLine cl = verlamo::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (cl.command == verlamo::Command::kBadUsage) {
    Say(cl.error);
    std::fputs(verlamo::ShortUsage().c_str(), stderr);
    return 2;
  }
  std::string folder, cannot_open;
  if (!cl.folders.empty()) {
    const std::string& name = cl.folders.front();
    if (cl.folders.size() > 1) {
      std::string ignored;
      for (std::size_t i = 1; i < cl.folders.size(); ++i) ignored += (i > 1 ? ", '" : "'") + cl.folders[i] + "'";
      Say("only the first folder is listed; ignored: " + ignored);
    }
    // Listed whatever it is, as the chooser would have delivered it: a
    // folder that cannot be opened gives its path alone.
    const verlamo::NamedFolder named = verlamo::ResolveNamedFolder(name);
    if (named.error != 0) {
      cannot_open = "cannot open folder '" + name + "': " + std::strerror(named.error);
      Say(cannot_open);
      // Also in the window: one started from a file manager has no terminal.
      cannot_open[0] = 'C';
    }
    folder = named.path;
  }

  // Said in a line of our own, with the way to a listing that needs none.
  if (!tk::Application::OpenDisplay(&argc, &argv)) {
    const std::string display = tk::Application::DisplayName();
    Say("cannot open display " + (display.empty() ? std::string("(DISPLAY is not set)") : display) +
        "; verlamo --print FOLDER writes the listing without one");
    return 1;
  }
  tk::Application app(&argc, &argv);
  app.Initialize();
  auto& form = app.CreateForm<verlamo::TForm1>();
  form.SetListingChoices(verlamo::ChoicesOf(cl));
  if (!folder.empty() || !cannot_open.empty()) {
    app.QueueAsyncCall([&form, folder, cannot_open] {
      if (!folder.empty()) form.ListFolder(folder);
      // After the path is listed, so the window shows what was asked for.
      if (!cannot_open.empty()) throw tk::Error(cannot_open);
    });
  }
  app.Run();
  return 0;
}
