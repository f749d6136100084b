#pragma once
// Stored resources linked into the program: form descriptions and icon images.

#include <cstddef>
#include <span>
#include <string_view>

namespace tk {

struct Resource {
  const char* name;
  const unsigned char* data;
  std::size_t size;

  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

/// Every resource linked into the running program (generated at build time).
std::span<const Resource> LinkedResources();

/// The resource stored under `name`, or nullptr when the program holds none.
const Resource* FindResource(std::string_view name);

}  // namespace tk
