/*
 * Derives what a listing run starts from: the indent text, the header line and the folder to list.
 * A folder name is made absolute, tidied as text and freed of links before the result is opened as
 * a test, so the path remains filled in when that open fails.
 */
#include "listing/run_rules.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "listing/name_decoder.h"
#include "listing/physical_path.h"

namespace verlamo {

std::string IndentUnitFor(bool tab, int spin_value) {
  // The count is one more than the spin value: 0 gives one space, 3 gives four.
  return tab ? std::string("\t") : std::string(static_cast<std::size_t>(spin_value) + 1, ' ');
}

std::string HeaderLine(const std::string& path, const NameDecoder* decoder) {
  return decoder ? decoder->Decode(path) : path;
}

std::string ChooserPath(std::string_view name, std::string_view cwd) {
  std::string joined;
  if (name.empty() || name.front() != '/') {
    joined.assign(cwd);
    joined += '/';
  }
  joined += name;
  // These are views into `joined`, which must stay unchanged until `path` is built.
  std::vector<std::string_view> parts;
  const std::string_view all = joined;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find('/', pos);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view part = all.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With nothing left to remove, ".." stays at the root: "/a/../../b" gives "/b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string path;
  for (const std::string_view part : parts) {
    path += '/';
    path += part;
  }
  return path;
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
