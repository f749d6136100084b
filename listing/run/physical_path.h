#pragma once
// Replacing the symbolic links of a path by their targets.

#include <string>
#include <string_view>

namespace verlamo {

/// Scans `path` from the left. At each component end it looks at the part
/// so far (for /a/b/c: /a, /a/b, /a/b/c); when that part is a symbolic link
/// it is replaced by the link's target, and a target that is a link again
/// is followed in turn, up to 11 links in a row (12 or more is a failure).
/// A relative target counts from the folder holding the link and the joined
/// path is tidied ("//" -> "/", "." dropped, ".." removes the component
/// before it, ".." at the root stays there); an absolute target is used as
/// it is. The rest of the path follows the replacement unchanged and the
/// scan goes on with its first component: the components of the replacement
/// are not looked at again.
///
/// When any part cannot be examined (missing, dangling link, loop, too long
/// a chain, no permission, not a folder, memory exhausted) `path` comes
/// back exactly as given. A path without links comes back unchanged.
std::string PhysicalPath(const std::string& path);

/// `path` tidied as text, the file system not asked: "//" -> "/", "."
/// dropped, ".." removes the component before it, ".." at the root stays
/// there, no "/" at the end but for "/" itself; "" and "a/.." give ".".
std::string TidyPath(std::string_view path);

}  // namespace verlamo
