#pragma once
// A measuring point in event processing, for benchmarks: reports how long
// each pass of Application::ProcessMessages took, from its start (the
// before-events hooks included) to its return. The program sets none.

#include <chrono>

namespace tk {

using PassProbe = void (*)(std::chrono::steady_clock::duration pass);
/// nullptr removes it.
void SetPassProbe(PassProbe probe);

}  // namespace tk
