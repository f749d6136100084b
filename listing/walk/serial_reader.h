#pragma once
// The folder source that reads each folder on the walk's own thread, from
// the descriptor the walk opened it by.

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "listing/walk/folder_source.h"

namespace verlamo {

class SerialReader : public FolderSource {
 public:
  /// `pump` is called as ReadNames and Classify say; false stops.
  explicit SerialReader(std::function<bool()> pump) : pump_(std::move(pump)) {}

  bool Enter(const ReachedFolder& folder, FolderEntries& entries) override;
  void Plan(std::span<const std::string_view> subfolders) override { (void)subfolders; }
  bool Leave() override;
  void Stop() override {}

 private:
  std::function<bool()> pump_;
  // Each level keeps its names storage from folder to folder, so the walk
  // stops allocating once the tree's widest folders have been seen.
  std::deque<folder::Names> names_by_level_;  // a deque: growing keeps references valid
  std::vector<std::size_t> entered_;          // levels read here, outermost first
  std::vector<char> buffer_ = std::vector<char>(32 << 10);
};

}  // namespace verlamo
