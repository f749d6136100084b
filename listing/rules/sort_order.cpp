/*
 * Turns a sort word into a key and compares two entries by it. Compare settles ties by name and at
 * last by bytes, so only identical names can come out equal; Before makes a strict "less than" of
 * its sign. The status pointers are read for size and mtime alone, and must then be set.
 */
#include "listing/rules/sort_order.h"

#include <string.h>

#include <algorithm>

namespace verlamo {
namespace {

int Bytes(std::string_view a, std::string_view b) {
  const int c = memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int ByName(std::string_view a, std::string_view b) {
  // Collation may call different names equal; the bytes then decide, which keeps the order fixed.
  const int c = strcoll(a.data(), b.data());
  return c != 0 ? c : Bytes(a, b);
}

template <class T>
int Three(T a, T b) {
  // Compares instead of subtracting, as a 64-bit difference could overflow or be cut short in an
  // int.
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

std::optional<SortKey> SortKeyNamed(std::string_view name) {
  if (name == "none") return SortKey::kNone;
  if (name == "name") return SortKey::kName;
  if (name == "version") return SortKey::kVersion;
  if (name == "size") return SortKey::kSize;
  if (name == "mtime") return SortKey::kMtime;
  return std::nullopt;
}

int KeyOrder::Compare(std::string_view a, const struct stat* as, std::string_view b, const struct stat* bs) const {
  switch (key_) {
    case SortKey::kVersion: {
      const int c = strverscmp(a.data(), b.data());
      return c != 0 ? c : Bytes(a, b);
    }
    case SortKey::kSize: {
      const int c = Three(as->st_size, bs->st_size);
      return c != 0 ? c : ByName(a, b);
    }
    case SortKey::kMtime: {
      int c = Three(as->st_mtim.tv_sec, bs->st_mtim.tv_sec);
      if (c == 0) c = Three(as->st_mtim.tv_nsec, bs->st_mtim.tv_nsec);
      return c != 0 ? c : ByName(a, b);
    }
    default:
      return ByName(a, b);
  }
}

bool KeyOrder::Before(std::string_view a, const struct stat* as, std::string_view b, const struct stat* bs) const {
  // Swapping the sides, not negating the answer, keeps equal entries false both ways.
  return reverse_ ? Compare(b, bs, a, as) < 0 : Compare(a, as, b, bs) < 0;
}

}  // namespace verlamo
