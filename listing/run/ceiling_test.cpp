/*
 * Pins down how the listing's memory ceiling comes about and when it is reached. Most tests feed
 * literal text or hand-built states to the parsing, path and arithmetic functions, so their
 * results don't depend on the machine. The last one follows the real path instead: the current
 * state is read and passed to CeilingFor. Unknown values are empty optionals throughout, and an
 * unknown limit must not lower the ceiling.
 */
#include "listing/run/ceiling.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace verlamo {
namespace {

// 64-bit from the start: 8 * kGiB is 2^33, which would not fit a 32-bit type.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The files give kB and are shifted by 10 into bytes, while the two resource limits arrive in
// bytes and stay as they are. VmPeak differs from VmSize here, so taking the peak as the space in
// use would fail.
TEST(CeilingTest, MemoryStateFromTheSystemsFiles) {
  const char* meminfo =
      "MemTotal:       24683500 kB\n"
      "MemFree:        13452316 kB\n"
      "MemAvailable:   22688760 kB\n"
      "Buffers:         1682452 kB\n";
  const char* status = "Name:\tverlamo\nVmPeak:\t  600000 kB\nVmSize:\t  512000 kB\nVmData:\t   40000 kB\n";
  const MemoryState m = ParseMemoryState(meminfo, status, 8 * kGiB, RLIM_INFINITY, "max\n", "123\n");
  EXPECT_EQ(m.physical, 24683500ull << 10);
  EXPECT_EQ(m.available, 22688760ull << 10);
  EXPECT_EQ(m.address_space_limit, 8 * kGiB);
  EXPECT_EQ(m.address_space_used, 512000ull << 10);
  EXPECT_EQ(m.data_limit, std::nullopt);
  EXPECT_EQ(m.data_used, 40000ull << 10);
  EXPECT_EQ(m.cgroup_limit, std::nullopt);  // "max": none

  // An old kernel without MemAvailable; a cgroup with a limit (and v1's
  // way of writing none).
  const MemoryState old = ParseMemoryState("MemTotal: 1000 kB\nMemFree: 300 kB\n", "", RLIM_INFINITY, RLIM_INFINITY,
                                           "2147483648\n", "1073741824\n");
  // MemFree stands in when MemAvailable is missing.
  EXPECT_EQ(old.available, 300u << 10);
  EXPECT_EQ(old.cgroup_limit, 2 * kGiB);
  EXPECT_EQ(old.cgroup_used, 1 * kGiB);
  // This is 2^63 - 4096, a number that parses well, so it has to be recognised as "none" by its
  // size and not by its form.
  EXPECT_EQ(ParseMemoryState("", "", RLIM_INFINITY, RLIM_INFINITY, "9223372036854771712\n", "5\n").cgroup_limit,
            std::nullopt);
  // Nothing readable: nothing known, so nothing limits.
  const MemoryState none = ParseMemoryState("", "", RLIM_INFINITY, RLIM_INFINITY, "", "");
  // Each field is tested for having a value; a 0 stored for something unreadable would count as
  // known and fail here.
  EXPECT_FALSE(none.physical || none.available || none.address_space_limit || none.data_limit || none.cgroup_limit);
  EXPECT_EQ(CeilingFor(none).max_memory, UINT64_MAX);
}

// Each source gives its own bound and the least wins: half the physical memory, and three quarters
// of what is available or of what a limit leaves. With 8 GiB physical and 7 GiB available that is
// 4 GiB against 5.25 GiB, so 4 GiB stands until a row adds something tighter.
TEST(CeilingTest, TheMemoryCeilingIsTheLeastRoomLeft) {
  struct Case {
    const char* what;
    MemoryState m;
    std::optional<std::uint64_t> cap;
    std::uint64_t expected;
  };
  const std::uint64_t g8 = 8 * kGiB;
  // The address-space row leaves 2 - 1 = 1 GiB, three quarters of which is 768 MiB. A use above
  // its limit must give 0, since the unsigned difference would wrap to a huge room. With the use
  // unknown, the whole limit counts as free. The user's cap is taken as it is, without the three
  // quarters, and can only lower the result.
  const Case cases[] = {
      {"half the physical memory", {.physical = g8, .available = 7 * kGiB}, {}, 4 * kGiB},
      {"three quarters of what is available", {.physical = g8, .available = 4 * kGiB}, {}, 3 * kGiB},
      {"address-space limit less what is mapped",
       {.physical = g8, .available = 7 * kGiB, .address_space_limit = 2 * kGiB, .address_space_used = 1 * kGiB},
       {},
       768 * kMiB},
      {"data limit less what is in use",
       {.physical = g8, .available = 7 * kGiB, .data_limit = 1 * kGiB, .data_used = 512 * kMiB},
       {},
       384 * kMiB},
      {"a limit already used up",
       {.physical = g8, .available = 7 * kGiB, .data_limit = 1 * kGiB, .data_used = 2 * kGiB},
       {},
       0},
      {"a limit whose use is unknown", {.physical = g8, .available = 7 * kGiB, .data_limit = 1 * kGiB}, {}, 768 * kMiB},
      {"the memory cgroup",
       {.physical = g8, .available = 7 * kGiB, .cgroup_limit = 3 * kGiB, .cgroup_used = 1 * kGiB},
       {},
       1536 * kMiB},
      {"the cap set by the user", {.physical = g8, .available = 7 * kGiB}, 64 * kMiB, 64 * kMiB},
      {"a cap above the machine's room", {.physical = g8, .available = 7 * kGiB}, 100 * kGiB, 4 * kGiB},
  };
  for (const Case& c : cases) {
    const ListingCeiling ceiling = CeilingFor(c.m, c.cap);
    EXPECT_EQ(ceiling.max_memory, c.expected) << c.what;
    EXPECT_EQ(ceiling.max_chars, kWidgetMaxChars) << c.what;
    EXPECT_EQ(ceiling.max_lines, kWidgetMaxLines) << c.what;
  }
}

// Reaching a limit exactly already counts as reached. The memory limit is set to the cost of 1000
// lines with 50000 bytes, so one line less is still under it. The run's own lines and bytes decide
// the memory part; the characters and lines of the whole text decide the widget's part.
TEST(CeilingTest, ReachedAtTheWidgetsLimitsOrTheMemoryCeiling) {
  // Safely below 2^31, with room left for the user's own edits.
  EXPECT_LT(kWidgetMaxChars, std::int64_t{1} << 31);
  EXPECT_GT(kWidgetMaxChars, 1'860'000'000);  // a listing this long was seen to work
  ListingCeiling c;
  c.max_memory = ListingMemory(1000, 50000);
  const struct {
    std::int64_t run_lines, run_bytes, chars, text_lines;
    bool reached;
  } cases[] = {
      {999, 50000, 60000, 999, false},
      {1000, 50000, 60000, 1000, true},  // memory
      {999, 49999, kWidgetMaxChars - 1, kWidgetMaxLines - 1, false},
      {999, 49999, kWidgetMaxChars, 10, true},  // characters, also typed ones
      {999, 49999, 10, kWidgetMaxLines, true},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c.Reached(k.run_lines, k.run_bytes, k.chars, k.text_lines), k.reached)
        << k.run_lines << " lines, " << k.run_bytes << " bytes, " << k.chars << " chars, " << k.text_lines
        << " text lines";
  }
  // Both lines and bytes cost.
  EXPECT_GT(ListingMemory(2, 10), ListingMemory(1, 10));
  EXPECT_GT(ListingMemory(1, 11), ListingMemory(1, 10));
}

// A "0::" line leads to memory.max and memory.current directly below the mount. A line naming the
// memory controller leads to the older file names below "memory", and wins when both are present.
// The controller may be one of a comma-separated list, and a path of "/" must not leave a double
// slash. Without either line both paths are empty.
TEST(CeilingTest, TheProcesssMemoryCgroupFiles) {
  const struct {
    const char* cgroup;
    const char* limit;
    const char* used;
  } cases[] = {
      {"0::/user.slice/user-1000.slice/session-2.scope\n",
       "/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/memory.max",
       "/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/memory.current"},
      {"0::/\n", "/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"},
      {"9:name=systemd:/\n4:memory:/box/1\n3:cpu,cpuacct:/\n0::/\n",
       "/sys/fs/cgroup/memory/box/1/memory.limit_in_bytes", "/sys/fs/cgroup/memory/box/1/memory.usage_in_bytes"},
      {"5:cpuset,memory:/\n", "/sys/fs/cgroup/memory/memory.limit_in_bytes",
       "/sys/fs/cgroup/memory/memory.usage_in_bytes"},
      {"3:cpu:/\n", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const CgroupFiles f = CgroupMemoryFiles(c.cgroup);
    EXPECT_EQ(f.limit, c.limit) << c.cgroup;
    EXPECT_EQ(f.used, c.used) << c.cgroup;
  }
}

// Suffixes are powers of 1024, accepted in lower case too: "512k" is 512 << 10 = 524288.
TEST(CeilingTest, TheUsersCap) {
  EXPECT_EQ(ListingMemoryCap("1000"), 1000u);
  EXPECT_EQ(ListingMemoryCap("64M"), 64 * kMiB);
  EXPECT_EQ(ListingMemoryCap("2G"), 2 * kGiB);
  EXPECT_EQ(ListingMemoryCap("512k"), 512u << 10);
  // Malformed text gives no cap at all, not the part that could be read: "12X" must not become 12.
  // The last value is above 2^64 - 1 and must not wrap into a small cap.
  for (const char* bad : {"", "M", "12X", "-5", "1.5G", "99999999999999999999"}) {
    EXPECT_EQ(ListingMemoryCap(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ListingMemoryCap(nullptr), std::nullopt);
}

TEST(CeilingTest, ThisMachinesState) {
  const MemoryState m = CurrentMemoryState();
  // Stops the test here if a value is missing, as the lines below dereference both.
  ASSERT_TRUE(m.physical && m.available);
  EXPECT_GT(*m.physical, 16 * kMiB);
  EXPECT_LE(*m.available, *m.physical);
  ASSERT_TRUE(m.address_space_used);
  EXPECT_GT(*m.address_space_used, 0u);
  const ListingCeiling c = CeilingFor(m);
  // Only bounds can be checked, since the numbers change from run to run. Half the physical memory
  // holds as an upper bound whatever else limits the process; the check above 0 needs a process
  // that has not used up one of its limits.
  EXPECT_LE(c.max_memory, *m.physical / 2);
  EXPECT_GT(c.max_memory, 0u);
}

}  // namespace
}  // namespace verlamo
