#pragma once
// The orders --sort offers within a folder's files and within its folders.

#include <memory>
#include <optional>
#include <string_view>

#include "listing/rules/entry_filter.h"

namespace verlamo {

enum class SortKey { kNone, kName, kVersion, kSize, kMtime };

/// The key named `name` ("none", "name", "version", "size", "mtime").
std::optional<SortKey> SortKeyNamed(std::string_view name);

/// name: the collation of the current LC_COLLATE, ties by bytes; version:
/// natural order (strverscmp: "a2" before "a10"), ties by bytes; size:
/// smallest first, mtime: oldest first, each with ties in name order.
/// `reverse` turns the whole order round. Names passed to Before must be
/// followed by a zero byte. Not for kNone.
class KeyOrder : public EntryOrder {
 public:
  KeyOrder(SortKey key, bool reverse) : key_(key), reverse_(reverse) {}
  bool NeedsStatus() const override { return key_ == SortKey::kSize || key_ == SortKey::kMtime; }
  bool Before(std::string_view a, const struct stat* a_status, std::string_view b,
              const struct stat* b_status) const override;
  std::shared_ptr<const EntryOrder> Share() const override { return std::make_shared<KeyOrder>(*this); }

 private:
  int Compare(std::string_view a, const struct stat* a_status, std::string_view b, const struct stat* b_status) const;

  SortKey key_;
  bool reverse_;
};

}  // namespace verlamo
