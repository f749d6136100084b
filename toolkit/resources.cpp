/*
 * Looks a linked resource up by exact name; the first match wins.
 */
#include "toolkit/resources.h"

namespace tk {

const Resource* FindResource(std::string_view name) {
  for (const Resource& r : LinkedResources())
    if (name == r.name) return &r;
  return nullptr;
}

}  // namespace tk
