#pragma once
// The folder a name stands for, wherever the name comes from (command
// line, drop): the path the folder chooser would deliver for it.

#include <string>
#include <string_view>

namespace verlamo {

/// The path the folder chooser delivers for a folder named `name`: made
/// absolute against `cwd`, then tidied as the chooser tidies a typed path
/// ("." and empty components dropped, ".." removing the component before
/// it, no "/" at the end but for "/" itself). Links are not looked at.
std::string ChooserPath(std::string_view name, std::string_view cwd);

/// The folder named `name` on a command line or in a drop, as the folder
/// chooser would deliver it: ChooserPath against the current folder, then
/// links resolved (PhysicalPath).
struct NamedFolder {
  std::string path;  // empty only when the current folder is unknown
  /// 0, or why the folder cannot be opened (errno): it does not exist, is
  /// no folder, may not be read, or the current folder is unknown.
  int error = 0;
};
NamedFolder ResolveNamedFolder(std::string_view name);

}  // namespace verlamo
