#pragma once
// What a listing run settles before the walk, wherever the folder and the
// settings come from: the indent unit, the header line, and the path a
// folder given by name (command line, drop) stands for.

#include <string>
#include <string_view>

namespace verlamo {

class NameDecoder;

/// One tab, or the spin box's value plus one spaces.
std::string IndentUnitFor(bool tab, int spin_value);

/// The header line for the folder at `path` (as handed to the operating
/// system): the path itself, converted for display when names need it.
std::string HeaderLine(const std::string& path, const NameDecoder* decoder);

/// The path the folder chooser delivers for a folder named `name`: made
/// absolute against `cwd`, then tidied as the chooser tidies a typed path
/// ("." and empty components dropped, ".." removing the component before
/// it, no "/" at the end but for "/" itself). Links are not looked at.
std::string ChooserPath(std::string_view name, std::string_view cwd);

}  // namespace verlamo

namespace verlamo {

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
