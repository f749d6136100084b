/*
 * Counts the calling thread's affinity mask, falling back on the standard library's figure.
 */
#include "base/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace verlamo {

std::size_t UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  // hardware_concurrency() may give 0.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace verlamo
