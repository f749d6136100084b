#include "listing/run/ceiling.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace verlamo {
namespace {

// Measured on GTK 2.24 with the bench's million-line listing: the text
// buffer's line and segment, the view's layout data and the b-tree come to
// about 150 bytes a line besides the text. Rounded up, so the estimate errs
// towards stopping early rather than running out.
constexpr std::uint64_t kBytesPerLine = 200;
// The text itself, once in the buffer and once in a save's copy.
constexpr std::uint64_t kBytesPerByte = 2;

// Limits this high mean none (cgroup v1 writes "no limit" as the largest
// page-aligned 64-bit number).
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;

std::optional<std::uint64_t> ParseNumber(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return {};
  return v;
}

// The piece of `text` from `at` up to the next `separator` or the end;
// `at` moves past the separator.
std::string_view NextPiece(std::string_view text, std::size_t& at, char separator) {
  std::size_t end = text.find(separator, at);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view piece = text.substr(at, end - at);
  at = end + 1;
  return piece;
}

// The value of "Key:   123 kB" in a /proc file, in bytes.
std::optional<std::uint64_t> KilobytesOf(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view line = NextPiece(text, at, '\n');
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      const auto kb = ParseNumber(line.substr(key.size() + 1));
      if (kb && *kb < (UINT64_MAX >> 10)) return *kb << 10;
      return {};
    }
  }
  return {};
}

std::optional<std::uint64_t> Limit(std::uint64_t v) {
  if (v == RLIM_INFINITY || v >= kNoLimit) return {};
  return v;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t SoftLimit(int resource) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0) return RLIM_INFINITY;
  return r.rlim_cur;
}

}  // namespace

std::uint64_t ListingMemory(std::int64_t lines, std::int64_t bytes) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(lines, 0)) * kBytesPerLine +
         static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)) * kBytesPerByte;
}

bool ListingCeiling::Reached(std::int64_t run_lines, std::int64_t run_bytes, std::int64_t chars,
                             std::int64_t text_lines) const {
  return chars >= max_chars || text_lines >= max_lines || ListingMemory(run_lines, run_bytes) >= max_memory;
}

ListingCeiling CeilingFor(const MemoryState& m, std::optional<std::uint64_t> cap) {
  ListingCeiling c;
  std::uint64_t memory = UINT64_MAX;
  const auto lower = [&memory](std::uint64_t v) { memory = std::min(memory, v); };
  // Three quarters of what is left: the rest is for the toolkit, the
  // window's drawing and the other programs that go on meanwhile.
  const auto room = [&lower](std::optional<std::uint64_t> limit, std::optional<std::uint64_t> used) {
    if (!limit) return;
    std::uint64_t left = *limit;
    if (used) left = *used < *limit ? *limit - *used : 0;
    lower(left / 4 * 3);
  };
  if (m.physical) lower(*m.physical / 2);
  if (m.available) lower(*m.available / 4 * 3);
  room(m.address_space_limit, m.address_space_used);
  room(m.data_limit, m.data_used);
  room(m.cgroup_limit, m.cgroup_used);
  if (cap) lower(*cap);
  c.max_memory = memory;
  return c;
}

MemoryState ParseMemoryState(std::string_view meminfo, std::string_view status, std::uint64_t as_limit,
                             std::uint64_t data_limit, std::string_view cgroup_limit, std::string_view cgroup_used) {
  MemoryState m;
  m.physical = KilobytesOf(meminfo, "MemTotal");
  m.available = KilobytesOf(meminfo, "MemAvailable");
  // Kernels before 3.14 have no MemAvailable: free memory is the floor.
  if (!m.available) m.available = KilobytesOf(meminfo, "MemFree");
  m.address_space_limit = Limit(as_limit);
  m.address_space_used = KilobytesOf(status, "VmSize");
  m.data_limit = Limit(data_limit);
  m.data_used = KilobytesOf(status, "VmData");
  if (const auto limit = ParseNumber(cgroup_limit)) {
    m.cgroup_limit = Limit(*limit);
    if (m.cgroup_limit) m.cgroup_used = ParseNumber(cgroup_used);
  }
  return m;
}

CgroupFiles CgroupMemoryFiles(std::string_view text) {
  // Lines of "id:controllers:path"; the unified hierarchy is "0::path".
  std::string unified, v1;
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view line = NextPiece(text, at, '\n');
    const std::size_t c1 = line.find(':');
    const std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string_view path = line.substr(c2 + 1);
    if (line.substr(0, c1) == "0" && controllers.empty()) {
      unified = path;
    } else {
      // "memory" among the comma-separated controllers.
      for (std::size_t p = 0; p < controllers.size();) {
        if (NextPiece(controllers, p, ',') == "memory") v1 = path;
      }
    }
  }
  const auto join = [](std::string base, const std::string& path) {
    if (path != "/") base += path;
    return base;
  };
  if (!v1.empty()) {
    const std::string dir = join("/sys/fs/cgroup/memory", v1);
    return {dir + "/memory.limit_in_bytes", dir + "/memory.usage_in_bytes"};
  }
  if (!unified.empty()) {
    const std::string dir = join("/sys/fs/cgroup", unified);
    return {dir + "/memory.max", dir + "/memory.current"};
  }
  return {};
}

MemoryState CurrentMemoryState() {
  const CgroupFiles cgroup = CgroupMemoryFiles(ReadWhole("/proc/self/cgroup"));
  return ParseMemoryState(ReadWhole("/proc/meminfo"), ReadWhole("/proc/self/status"), SoftLimit(RLIMIT_AS),
                          SoftLimit(RLIMIT_DATA), cgroup.limit.empty() ? "" : ReadWhole(cgroup.limit),
                          cgroup.used.empty() ? "" : ReadWhole(cgroup.used));
}

std::optional<std::uint64_t> ListingMemoryCap(const char* value) {
  if (!value || !*value) return {};
  const std::string_view s(value);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return {};
  const std::string_view unit = s.substr(static_cast<std::size_t>(end - s.data()));
  int shift = 0;
  if (unit == "K" || unit == "k") shift = 10;
  else if (unit == "M" || unit == "m") shift = 20;
  else if (unit == "G" || unit == "g") shift = 30;
  else if (!unit.empty()) return {};
  if (v > (UINT64_MAX >> shift)) return {};
  return v << shift;
}

namespace {

// The text area's own counts are asked after this many lines or bytes of
// a run; the ceiling leaves far more room below the widget's limits.
constexpr std::int64_t kCheckLines = 1 << 14;
constexpr std::int64_t kCheckBytes = 1 << 20;

}  // namespace

bool RunCeiling::Admit(const LineArea& area, std::size_t size) {
  if (reached_) return false;
  const std::int64_t more_lines = lines_ + 1;
  const std::int64_t more_bytes = bytes_ + static_cast<std::int64_t>(size) + 1;
  if (more_lines >= next_check_lines_ || more_bytes >= next_check_bytes_) {
    reached_ = ceiling_.Reached(more_lines, more_bytes, area.CharCountBound() + static_cast<std::int64_t>(size) + 1,
                                area.LineCountBound() + 1);
    next_check_lines_ = more_lines + kCheckLines;
    next_check_bytes_ = more_bytes + kCheckBytes;
  } else {
    reached_ = ListingMemory(more_lines, more_bytes) >= ceiling_.max_memory;
  }
  if (reached_) return false;
  lines_ = more_lines;
  bytes_ = more_bytes;
  return true;
}

}  // namespace verlamo
