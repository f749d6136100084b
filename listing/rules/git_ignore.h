#pragma once
// git's ignore rules, for a walk that goes depth first.
//
// A GitIgnore follows the walk: it is made for the chosen folder, told
// each time the walk goes into a subfolder and comes back out, and asked
// about the entries of the folder the walk is in, by name. It answers as
// git does: an entry is ignored when git does not track it (it is not in
// the work tree's index, nor, for a folder, anything below it) and the
// rules ignore it, the last matching one deciding (a rule that starts with
// "!" takes an entry back in):
//   - the excludes file core.excludesFile names, in git's configuration as
//     git reads it (listing/git_config.h), else $XDG_CONFIG_HOME/git/ignore
//     (~/.config/git/ignore). A relative path is taken from the top of the
//     work tree;
//   - the repository's info/exclude (for a linked work tree, the main
//     repository's);
//   - the .gitignore of every folder from the work tree's top down to the
//     folder the entry is in, a deeper one overriding.
// With core.ignoreCase true the rules match without regard to ASCII case,
// as git's do. A .gitignore that cannot be read, is a symbolic link or
// holds more than 100 MiB counts as empty, as git takes it.
//
// A folder the rules ignore that holds tracked paths is not ignored, but
// everything in it that git does not track is, whatever the rules below
// say: git shows nothing else there (`git ls-files --cached --others
// --exclude-standard`).
//
// The work tree: the chosen folder or the nearest folder above it whose
// ".git" (folder or file) is a repository as git tests one, without
// crossing into another file system. When it is above the chosen folder,
// the .gitignore files on the way down to the chosen folder apply too;
// the chosen folder and the folders above it are never judged themselves,
// but when one of the folders on the way, or the chosen one, is ignored,
// everything below it is but the tracked paths. A folder below that holds
// its own repository is a work tree of its own: its name is judged by the
// rules around it, and once entered, the rules below it are its own (its
// configuration, index, .gitignore files, info/exclude, excludes file),
// as git treats a nested repository. Outside any work tree (also inside a
// .git folder) nothing is ignored, until the walk enters a nested one.
//
// An entry named ".git", folder or file, is always ignored. A walk must
// not enter an ignored folder. Names are raw bytes (no '/', no zero byte).
//
// The walk, in outline:
//   auto rules = GitIgnore::ForRoot(root);        // the rules of `root`'s entries
//   Folder(fd):
//     for each entry: skip it if rules->Ignored(name, is_real_folder);
//     for each subfolder kept, open as sub_fd:
//       rules->EnterFolder(sub_fd, name);          // now about its entries
//       Folder(sub_fd);
//       rules->LeaveFolder();                      // about fd's entries again
//
// Cost: each folder's .gitignore is read and compiled once, when the walk
// enters it; Ignored() matches without allocating once the walk's deepest
// path has been seen, with no regular expressions. The index is read the
// first time the rules ignore an entry of its work tree, then looked up
// for the entries they ignore. Not thread-safe; one walk per object.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verlamo {

class GitIgnore {
 public:
  /// The rules for a walk of `root` (as handed to the operating system).
  /// Never null; outside any work tree it ignores only ".git" entries
  /// until a nested work tree is entered. Reads the configuration, the
  /// excludes files and the .gitignore files down to `root` now.
  static std::unique_ptr<GitIgnore> ForRoot(const std::string& root);

  GitIgnore(const GitIgnore&) = delete;
  GitIgnore& operator=(const GitIgnore&) = delete;
  ~GitIgnore();

  /// Would git ignore the entry `name` of the current folder (the chosen
  /// folder until EnterFolder)? `is_folder`: the entry is a folder as git
  /// sees it, that is not through a symbolic link (git keeps a link as a
  /// link: "name/" rules do not match it). A walk that follows links may
  /// still enter a linked folder; its entries are then judged as if it
  /// were a folder at that path.
  bool Ignored(std::string_view name, bool is_folder) const;

  /// What the walk saw among a folder's names, when it has read them all
  /// before entering it: spares EnterFolder looking for what is not there.
  struct Seen {
    bool gitignore = false;  // a ".gitignore" among the names
    bool git = false;        // a ".git"
    /// Its .gitignore as read with the names (empty when it is none, or
    /// could not be read); nullptr: EnterFolder reads it.
    const std::string* gitignore_bytes = nullptr;
  };

  /// The walk goes into the current folder's subfolder `name`, open as
  /// `dir_fd` (only read during the call; it stays the caller's). Call
  /// only for a folder Ignored() said false for (it remembers, for the
  /// current folder, the ignored ones it kept for their tracked paths),
  /// before asking about its entries. Reads its .gitignore (takes
  /// `seen`'s bytes of it instead, when given) and looks for a repository
  /// in it; with `seen`, only for those of the two it names.
  void EnterFolder(int dir_fd, std::string_view name, std::optional<Seen> seen = std::nullopt);

  /// Back out of the folder last entered; one call for each EnterFolder.
  void LeaveFolder();

  /// Whether the current folder lies in a git work tree (rules apply).
  bool InWorkTree() const { return in_repo_; }

 private:
  struct RuleList;
  struct Repo;
  struct Layer {
    const RuleList* list;
    std::size_t base;  // the rules' folder: its path's length in path_
  };
  struct Frame {
    std::size_t path_size;
    std::size_t layers;
    std::size_t first_layer;
    std::size_t repo_start;
    std::size_t owned;
    std::size_t repos;
    bool in_repo;
    bool in_ignored;
  };

  GitIgnore();
  RuleList& NewList();
  void StartRepo(std::unique_ptr<Repo> repo, const std::string& top);
  void AddGitignore(int folder_fd, const std::string* read);
  bool ByRules(std::string_view name, bool is_folder) const;
  bool Tracked(std::string_view name, bool is_folder) const;

  std::vector<Layer> layers_;  // outermost first; from first_layer_ on, the current repo's
  std::size_t first_layer_ = 0;
  std::size_t repo_start_ = 0;  // where the current work tree's top begins in path_
  bool in_repo_ = false;
  // The current folder is one the rules ignore, walked for the paths git
  // tracks below it: nothing else in it is shown.
  bool in_ignored_ = false;
  // The current folder's path, ending in '/', below the top of the chosen
  // folder's work tree (below the chosen folder when it has none); Ignored()
  // appends the entry's name for a while.
  mutable std::string path_;
  std::vector<Frame> frames_;                     // one per EnterFolder
  std::vector<std::unique_ptr<Repo>> repos_;      // the chosen folder's work tree, then the nested ones entered
  std::vector<std::unique_ptr<RuleList>> owned_;  // by depth, reused: .gitignore and info/exclude rules
  std::size_t owned_used_ = 0;
  // By depth: the folders among the current folder's entries that the
  // rules ignore but that hold tracked paths, as Ignored() found them.
  mutable std::vector<std::vector<std::string>> kept_;
  std::string scratch_;  // a rule file's bytes
};

}  // namespace verlamo
