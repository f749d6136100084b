#pragma once
// What git's configuration says about a repository's ignore rules, read
// as git reads it, and where git finds a repository.
//
// The levels, each overriding the ones before it:
//   - system: $GIT_CONFIG_SYSTEM, else /etc/gitconfig; none when
//     GIT_CONFIG_NOSYSTEM is true;
//   - global: $GIT_CONFIG_GLOBAL alone when it is set (/dev/null: none),
//     else $XDG_CONFIG_HOME/git/config (~/.config/git/config when
//     XDG_CONFIG_HOME is unset or empty), then ~/.gitconfig;
//   - repository: the common folder's config;
//   - worktree: the git folder's config.worktree, when the repository's
//     extensions.worktreeConfig is true.
// Within a file, `[include] path = ...` and `[includeIf "gitdir:..."]`,
// "gitdir/i:" and "onbranch:" are read in place, ten deep at most, a
// relative path taken from the including file's folder and "~/" or
// "~user/" at the start expanded; a file that is not there is skipped.
// Not read: "hasconfig:" conditions (never true here), "%(prefix)/"
// paths, the settings given on git's command line or in GIT_CONFIG_COUNT,
// GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, core.worktree. A file is read up
// to its first line git would refuse (git stops with an error there).

#include <optional>
#include <string>
#include <string_view>

namespace verlamo::git {

struct Settings {
  /// core.excludesFile, "~/" expanded; a relative one is taken from the
  /// top of the work tree. Unset: the default file (DefaultExcludesFile).
  std::optional<std::string> excludes_file;
  bool ignore_case = false;  // core.ignoreCase
  bool sha256 = false;       // extensions.objectFormat = sha256
};

/// A repository's folders: `git_dir` holds its HEAD and index, `common_dir`
/// its config, objects and refs (the same folder but for a linked work
/// tree). Both absolute.
struct Repository {
  std::string git_dir;
  std::string common_dir;
};

/// The repository whose work tree has its top at `folder` (absolute): its
/// ".git" folder, or the folder a ".git" file names ("gitdir: PATH"),
/// when git would take it for one: a HEAD that names a ref or holds an
/// object name, and objects/ and refs/ in the common folder. nullopt for
/// none (no ".git", an empty one, a broken ".git" file).
std::optional<Repository> FindRepository(const std::string& folder);

/// What the levels say for `repo`; nullptr: outside any repository (the
/// system and global levels only, no includeIf condition true).
Settings ReadSettings(const Repository* repo);

/// The excludes file git reads when core.excludesFile is unset:
/// $XDG_CONFIG_HOME/git/ignore, or ~/.config/git/ignore; "" for none.
std::string DefaultExcludesFile();

/// "~/" and "~user/" at the start of `path` expanded as git does;
/// nullopt when it cannot be (no HOME, no such user).
std::optional<std::string> ExpandHome(std::string_view path);

/// git's wildmatch: whether `pattern` (zero-terminated) matches all of
/// `text`; `pathname`: '*' and '?' do not match '/'; `fold`: case is not
/// minded (core.ignoreCase).
bool WildMatch(const char* pattern, std::string_view text, bool pathname, bool fold);

}  // namespace verlamo::git
