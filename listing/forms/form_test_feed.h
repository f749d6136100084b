#pragma once
// Feeds a form a listing written down as a list of entries, as a listing
// run would hand it over: EnterFolder and LeaveFolder around each folder's
// entries, "last" worked out from what follows.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "listing/forms/entry.h"
#include "listing/forms/form_parts.h"

namespace verlamo::testutil {

struct FedEntry {
  std::size_t level;
  std::string name;
  EntryKind kind = EntryKind::kFile;
  /// The status's size and modification time (seconds since the epoch).
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  /// A folder's total.
  std::uint64_t total = 0;
  /// A folder that is listed but not walked gets no EnterFolder.
  bool walked = true;
};

inline FedEntry Folder(std::size_t level, std::string name, std::uint64_t total = 0) {
  return FedEntry{level, std::move(name), EntryKind::kFolder, 4096, 0, total};
}

using MakeForm = std::unique_ptr<EntrySink> (*)(const FormOptions&, FormBuffer&);

/// Everything the form writes for `entries` below `root`. With
/// `with_status` every entry carries a status; with `marked` every name
/// its marks, as a walk gives them (else none were looked at).
inline std::string Feed(MakeForm make, const FormOptions& options, const std::string& root,
                        const std::vector<FedEntry>& entries, bool with_status = true, bool marked = false) {
  std::string written;
  {
    FormBuffer out([&written](std::string_view bytes) { written += bytes; }, 16);
    const auto form = make(options, out);
    form->Begin(root);
    std::vector<std::size_t> open;  // levels of the folders entered
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const FedEntry& e = entries[i];
      while (!open.empty() && open.back() >= e.level) {
        form->LeaveFolder(open.back());
        open.pop_back();
      }
      bool last = true;
      for (std::size_t j = i + 1; j < entries.size() && entries[j].level >= e.level; ++j) {
        if (entries[j].level == e.level) {
          last = false;
          break;
        }
      }
      struct stat st = {};
      st.st_size = e.size;
      st.st_mtim.tv_sec = e.mtime;
      st.st_mode = e.kind == EntryKind::kFolder ? S_IFDIR | 0755 : S_IFREG | 0644;
      ListedEntry listed;
      listed.level = e.level;
      listed.name = e.name;
      listed.kind = e.kind;
      listed.last = last;
      listed.status = with_status ? &st : nullptr;
      listed.total = e.total;
      if (marked) listed.marks = tk::NameMarks(e.name);
      form->Entry(listed);
      if (e.kind == EntryKind::kFolder && e.walked) {
        form->EnterFolder(e.level);
        open.push_back(e.level);
      }
    }
    while (!open.empty()) {
      form->LeaveFolder(open.back());
      open.pop_back();
    }
    form->End(true);
  }
  return written;
}

}  // namespace verlamo::testutil
