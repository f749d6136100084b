#include "listing/run/listing_run.h"

#include "listing/forms/folder_totals.h"
#include "listing/forms/text_form.h"
#include "listing/rules/filters.h"
#include "listing/rules/git_ignore.h"
#include "listing/rules/prune.h"

namespace verlamo {

namespace {

// git's rules as the walk asks them. The walk enters the chosen folder
// too; GitIgnore starts there.
class GitRules : public EntryFilter {
 public:
  explicit GitRules(const std::string& root) : git_(GitIgnore::ForRoot(root)) {}
  bool Shown(const Candidate& c) override { return !git_->Ignored(c.name, c.kind == EntryKind::kFolder && !c.link); }
  const char* FolderFile() const override { return ".gitignore"; }
  // A ".git" is looked into; a .gitignore not read yet is read.
  bool NeedsFolder(const std::function<bool(std::string_view)>& holds, const std::string* file) const override {
    return holds(".git") || (file == nullptr && holds(".gitignore"));
  }
  void EnterFolder(std::string_view folder, int fd, const std::function<bool(std::string_view)>& holds,
                   const std::string* file) override {
    // Only what the folder holds is looked for: no open of a .gitignore
    // that is not there, no look for a .git in every folder.
    if (depth_++ > 0)
      git_->EnterFolder(fd, folder.substr(folder.rfind('/') + 1),
                        GitIgnore::Seen{holds(".gitignore"), holds(".git"), file});
  }
  void LeaveFolder() override {
    if (--depth_ > 0) git_->LeaveFolder();
  }

 private:
  const std::unique_ptr<GitIgnore> git_;
  std::size_t depth_ = 0;
};

}  // namespace

std::unique_ptr<EntryFilter> GitIgnoreRules(const std::string& root) { return std::make_unique<GitRules>(root); }

bool ListTo(const ListingRun& run, EntrySink& form) {
  const ListingOptions& o = run.options;
  std::unique_ptr<EntryFilter> filter;
  std::unique_ptr<EntryFilter> git = o.gitignore ? GitIgnoreRules(run.root) : nullptr;
  if (!o.exclude.empty() || !o.include.empty() || o.no_hidden || git) {
    filter = std::make_unique<NameFilter>(o.exclude, o.include, o.no_hidden, std::move(git));
  }
  std::unique_ptr<KeyOrder> order;
  if (o.sort != SortKey::kNone) order = std::make_unique<KeyOrder>(o.sort, o.reverse);

  WalkChoices choices;
  choices.filter = filter.get();
  choices.order = order.get();
  // Totals count every file below a folder, listed or not: the walk goes
  // below the depth, and only what lies down to it is handed on.
  choices.max_depth = run.need_totals ? 0 : o.max_depth;
  choices.one_file_system = o.one_file_system;
  choices.no_follow = o.no_follow;
  choices.need_status = run.need_status || run.need_totals;

  std::unique_ptr<PruneSink> prune;
  std::unique_ptr<FolderTotals> totals;
  EntrySink* sink = &form;
  WalkMode mode = run.mode;
  // Folders only: the files are walked all the same, for the totals; the
  // form leaves them out.
  if (run.need_totals) mode = WalkMode::kFilesAndFolders;
  if (o.prune) {
    // Folders only: the files still tell which folders have something below.
    prune = std::make_unique<PruneSink>(form, mode == WalkMode::kFilesAndFolders, run.need_last);
    sink = prune.get();
    mode = WalkMode::kFilesAndFolders;
  }
  // In front of the pruning, which leaves out folders alone and so no
  // file that counts.
  if (run.need_totals) {
    totals = std::make_unique<FolderTotals>(*sink, o.max_depth);
    sink = totals.get();
  }
  sink->Begin(run.root);
  const bool completed = WalkEntries(run.root, mode, *sink, run.pump, choices, run.report);
  sink->End(completed);
  return completed;
}

bool ListText(const ListingRun& run, const TextSettings& text, const std::function<void(std::string_view)>& line) {
  TextForm form(text.indent_unit, line, text.strip_extension, text.decoder, text.plain_line);
  return ListTo(run, form);
}

bool GatedArea::Append(std::string_view line) {
  // The run's lines are counted from the header line.
  if (!gate_) {
    area_.AppendLine(line);
    gate_.emplace(ceiling_, 1, static_cast<std::int64_t>(line.size()) + 1);
  } else if (gate_->Admit(area_, line.size())) {
    area_.AppendLine(line);
  }
  return !gate_->Reached();
}

AreaRunResult ListTextInto(const ListingRun& run, const TextSettings& text, LineArea& area,
                           const ListingCeiling& ceiling) {
  GatedArea gated_area(area, ceiling);
  // At the ceiling the run ends as a stop would end it: nothing more is
  // appended, and the next pump stops the walk.
  ListingRun gated = run;
  gated.pump = [&] { return (!run.pump || run.pump()) && !gated_area.Reached(); };
  AreaRunResult result;
  result.completed = ListText(gated, text, [&](std::string_view l) { gated_area.Append(l); });
  result.ceiling_reached = gated_area.Reached();
  return result;
}

}  // namespace verlamo
