#include "listing/walk/walk.h"

int main() {
  // Named, not called: a walk needs a folder and a sink.
  auto* walk = &verlamo::WalkEntries;
  return walk ? 0 : 1;
}
