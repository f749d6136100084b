#pragma once
// The rules that leave entries out by name: --exclude, --include,
// --no-hidden, and git's ignore rules behind them.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "listing/rules/entry_filter.h"
#include "listing/rules/name_pattern.h"

namespace verlamo {

/// An entry is left out when its name begins with "." (with `no_hidden`),
/// when an exclude pattern matches it, when it is a file and include
/// patterns are given but none matches, or when `more` leaves it out;
/// `more` also hears of every folder the walk enters and leaves.
/// Patterns must have no NamePattern::Problem.
class NameFilter : public EntryFilter {
 public:
  NameFilter(const std::vector<std::string>& exclude, const std::vector<std::string>& include, bool no_hidden,
             std::unique_ptr<EntryFilter> more);

  bool Shown(const Candidate& entry) override;
  const char* FolderFile() const override { return more_ ? more_->FolderFile() : nullptr; }
  bool NeedsFolder(const std::function<bool(std::string_view)>& holds, const std::string* file) const override {
    return more_ && more_->NeedsFolder(holds, file);
  }
  void EnterFolder(std::string_view folder, int fd, const std::function<bool(std::string_view)>& holds,
                   const std::string* file) override;
  void LeaveFolder() override;

 private:
  std::vector<NamePattern> exclude_;
  std::vector<NamePattern> include_;
  // For each last byte of a name, the patterns that may match it.
  std::array<std::vector<std::uint32_t>, 256> exclude_by_end_;
  std::array<std::vector<std::uint32_t>, 256> include_by_end_;
  const bool no_hidden_;
  const std::unique_ptr<EntryFilter> more_;
};

}  // namespace verlamo
