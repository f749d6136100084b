#pragma once
// How far one listing may grow: no further than the text widget can count
// and than the machine's memory can hold. Worked out afresh at the start
// of every run, from what the machine has at that moment.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verlamo {

/// What the machine and the process have, in bytes; unset when unknown.
struct MemoryState {
  std::optional<std::uint64_t> physical = {};                                      // all of the memory
  std::optional<std::uint64_t> available = {};                                     // what can be had without swapping
  std::optional<std::uint64_t> address_space_limit = {}, address_space_used = {};  // RLIMIT_AS, VmSize
  std::optional<std::uint64_t> data_limit = {}, data_used = {};                    // RLIMIT_DATA, VmData
  std::optional<std::uint64_t> cgroup_limit = {}, cgroup_used = {};                // the process's memory cgroup
};

/// The text widget counts characters and lines in signed 32-bit ints. A
/// listing stops this far below 2^31, which leaves room for what the user
/// types or pastes afterwards.
inline constexpr std::int64_t kWidgetMaxChars = (std::int64_t{1} << 31) - (std::int64_t{1} << 27);
inline constexpr std::int64_t kWidgetMaxLines = kWidgetMaxChars;

/// What a listing of `lines` lines, `bytes` bytes with their line feeds,
/// costs in the text area once the view has laid it out, together with the
/// one copy of its text that a save makes.
std::uint64_t ListingMemory(std::int64_t lines, std::int64_t bytes);

struct ListingCeiling {
  std::int64_t max_chars = kWidgetMaxChars;
  std::int64_t max_lines = kWidgetMaxLines;
  /// What the run's own lines may cost (ListingMemory).
  std::uint64_t max_memory = UINT64_MAX;

  /// True once a run that has appended `run_lines` lines of `run_bytes`
  /// bytes, in a text area now holding at most `chars` characters and
  /// `text_lines` lines, has reached the ceiling.
  bool Reached(std::int64_t run_lines, std::int64_t run_bytes, std::int64_t chars, std::int64_t text_lines) const;
};

/// The text area a listing goes into, as the ceiling sees it.
class LineArea {
 public:
  virtual ~LineArea() = default;
  virtual void AppendLine(std::string_view line) = 0;
  /// At least the characters and the lines the area holds now.
  virtual std::int64_t CharCountBound() const = 0;
  virtual std::int64_t LineCountBound() const = 0;
};

/// One run's lines against its ceiling: how far the run has grown.
class RunCeiling {
 public:
  /// The run already holds `lines` lines of `bytes` bytes (line feeds
  /// counted), the header line.
  RunCeiling(const ListingCeiling& ceiling, std::int64_t lines, std::int64_t bytes)
      : ceiling_(ceiling), lines_(lines), bytes_(bytes) {}
  /// True when a line of `size` bytes still fits into `area`; once one does
  /// not, the run is over and nothing more is admitted. The area's own
  /// counts (what the user typed or pasted counts too) are asked only
  /// every so many lines or bytes; in between the run's memory decides.
  bool Admit(const LineArea& area, std::size_t size);
  bool Reached() const { return reached_; }

 private:
  ListingCeiling ceiling_;
  std::int64_t lines_, bytes_;
  std::int64_t next_check_lines_ = 0, next_check_bytes_ = 0;
  bool reached_ = false;
};

/// The ceiling for a run on a machine in state `m`: the widget's limits,
/// and for memory the least of half the physical memory and three quarters
/// of each room that is left (available memory, address-space and data
/// limits, the memory cgroup). `cap`, when set, lowers the memory ceiling
/// further (VERLAMO_LISTING_MEMORY).
ListingCeiling CeilingFor(const MemoryState& m, std::optional<std::uint64_t> cap = {});

/// The state from the contents of /proc/meminfo and /proc/self/status, the
/// soft limits (RLIM_INFINITY for none), and the cgroup's limit and use
/// files as read ("max" or a number; empty when missing).
MemoryState ParseMemoryState(std::string_view meminfo, std::string_view status, std::uint64_t as_limit,
                             std::uint64_t data_limit, std::string_view cgroup_limit, std::string_view cgroup_used);

/// The process's memory cgroup files, from /proc/self/cgroup's text: the
/// unified hierarchy's memory.max and memory.current, or the memory
/// controller's memory.limit_in_bytes and memory.usage_in_bytes; empty
/// when the process has none.
struct CgroupFiles {
  std::string limit, used;
};
CgroupFiles CgroupMemoryFiles(std::string_view proc_self_cgroup);

/// The state of this machine and process now.
MemoryState CurrentMemoryState();

/// VERLAMO_LISTING_MEMORY as a number of bytes (an optional K, M or G
/// suffix), if set and valid.
std::optional<std::uint64_t> ListingMemoryCap(const char* value);

}  // namespace verlamo
