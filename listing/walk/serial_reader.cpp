/*
 * Reads and classifies a folder into storage kept for its level, and trims that storage on
 * leaving; entered_ works as a stack, so Leave goes with the latest Enter.
 */
#include "listing/walk/serial_reader.h"

namespace verlamo {

bool SerialReader::Enter(const ReachedFolder& folder, FolderEntries& entries) {
  if (names_by_level_.size() <= folder.level) names_by_level_.resize(folder.level + 1);
  entered_.push_back(folder.level);
  folder::Names& names = names_by_level_[folder.level];
  entries.names = &names;
  entries.last_folder = nullptr;
  const auto pump = [this] { return !pump_ || pump_(); };
  // Without a descriptor nothing is read, and names left from an earlier folder at this level must
  // go.
  if (folder.fd < 0) {
    names.Clear();
    return true;
  }
  return folder::ReadNames(folder.fd, buffer_, names, pump) &&
         folder::Classify(folder.fd, names, folder.path_size, folder.searchable, entries.last_folder, pump);
}

bool SerialReader::Leave() {
  if (entered_.empty()) return true;
  folder::Names& names = names_by_level_[entered_.back()];
  entered_.pop_back();
  return names.Trim([this] { return !pump_ || pump_(); });
}

}  // namespace verlamo
