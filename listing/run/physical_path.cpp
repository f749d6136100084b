#include "listing/run/physical_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace verlamo {
namespace {

constexpr int kMaxChain = 11;

std::optional<std::string> ReadLink(const std::string& link, off_t size_hint) {
  // st_size can be 0 (some pseudo file systems), so grow until it fits.
  std::string buf(size_hint > 0 ? size_hint + 1 : 256, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string Target(const std::string& link, const std::string& target) {
  if (!target.empty() && target.front() == '/') return target;
  const size_t slash = link.rfind('/');
  if (slash == std::string::npos) return TidyPath(target);
  const std::string folder = slash == 0 ? "/" : link.substr(0, slash);
  return TidyPath(folder + "/" + target);
}

std::optional<std::string> Resolve(const std::string& path) {
  std::string result = path;
  size_t pos = 0;  // where the not yet scanned rest of `result` begins
  for (;;) {
    size_t start = result.find_first_not_of('/', pos);
    if (start == std::string::npos) return result;
    size_t end = result.find('/', start);
    if (end == std::string::npos) end = result.size();

    std::string part = result.substr(0, end);
    struct stat st;
    int links = 0;
    for (;;) {
      if (lstat(part.c_str(), &st) != 0) return std::nullopt;
      if (!S_ISLNK(st.st_mode)) break;
      if (++links > kMaxChain) return std::nullopt;
      std::optional<std::string> target = ReadLink(part, st.st_size);
      if (!target) return std::nullopt;
      part = Target(part, *target);
    }
    if (links > 0) result = part + result.substr(end);
    pos = links > 0 ? part.size() : end;
  }
}

// Whether both paths name one existing file, as the system finds them.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string TidyPath(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // ".." at the root stays at the root
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string PhysicalPath(const std::string& path) {
  try {
    std::optional<std::string> resolved = Resolve(path);
    // Tidying a target as text can disagree with the file system ("gone/.."
    // where there is no "gone"; ".." after a link in the target). A result
    // that is not the very file the path names counts as a failure, so a
    // save never writes to a file other than the one chosen.
    if (!resolved || (*resolved != path && !SameFile(path, *resolved))) return path;
    return *resolved;
  } catch (const std::bad_alloc&) {
    // Documented as a failure like any other: the path as given.
    return path;
  }
}

}  // namespace verlamo
