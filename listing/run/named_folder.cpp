/*
 * Turns a typed or dropped folder name into an absolute path with its links resolved, then opens
 * that path once to learn whether it can be read as a folder.
 */
#include "listing/run/named_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "listing/run/physical_path.h"

namespace verlamo {

std::string ChooserPath(std::string_view name, std::string_view cwd) {
  // Always from the root: the chooser delivers absolute paths only.
  std::string joined = "/";
  // An empty name counts as relative and yields `cwd` itself: "" in /home/user joins to
  // "//home/user/", which TidyPath reduces to /home/user.
  if (name.empty() || name.front() != '/') {
    joined += cwd;
    joined += '/';
  }
  joined += name;
  return TidyPath(joined);
}

NamedFolder ResolveNamedFolder(std::string_view name) {
  NamedFolder folder;
  std::string cwd;
  if (name.empty() || name.front() != '/') {
    char* here = getcwd(nullptr, 0);
    if (!here) {
      folder.error = errno;
      return folder;
    }
    cwd = here;
    free(here);
  }
  folder.path = PhysicalPath(ChooserPath(name, cwd));
  const int fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) folder.error = errno;
  else close(fd);
  return folder;
}

}  // namespace verlamo
