#pragma once

#include <cstddef>

namespace verlamo {

/// The processors this process may run on now (its affinity), at least 1.
std::size_t UsableProcessors();

}  // namespace verlamo
