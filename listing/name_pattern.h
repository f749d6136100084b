#pragma once
// The shell patterns that --exclude and --include take.

#include <string>
#include <string_view>
#include <vector>

namespace verlamo {

/// A glob as fnmatch(3) reads it with FNM_PATHNAME (`*`, `?`, `[...]`,
/// `\` escapes; `*` never crosses a "/"). A pattern ending in "/" matches
/// folders only; one holding a "/" elsewhere matches an entry's path below
/// the chosen folder (a leading "/" is dropped), else its name.
class NamePattern {
 public:
  /// Empty when `pattern` is usable, else what is wrong with it (an
  /// unbalanced "[", a "\" at the end, nothing left to match).
  static std::string Problem(std::string_view pattern);

  /// `pattern` must have no Problem.
  explicit NamePattern(std::string_view pattern);

  /// `folder` is the path of the entry's folder below the chosen one ("" for
  /// the chosen folder itself); `name` must be followed by a zero byte.
  bool Matches(std::string_view folder, std::string_view name, bool is_folder) const;
  bool MatchesPath() const { return on_path_; }

 private:
  bool MatchesText(std::string_view text, const char* zero_terminated) const;

  std::string glob_;  // without the trailing "/"
  bool folders_only_ = false;
  bool on_path_ = false;
  bool stars_only_ = false;          // no ?, [ or \: matched here, not by fnmatch
  std::vector<std::string> pieces_;  // stars_only_: the literal parts between the stars
  mutable std::string path_;         // reused for the path of an entry
};

}  // namespace verlamo
