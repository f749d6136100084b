#pragma once
// The shell patterns that --exclude and --include take.

#include <cstdint>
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
  /// False when no text the pattern matches ends with byte `c`: a filter
  /// of many patterns tries only those that may match a name at all.
  bool MayEndWith(unsigned char c) const { return ends_[c / 64] >> (c % 64) & 1; }
  /// False when no entry whose name begins with byte `c` can match.
  bool MayStartWith(unsigned char c) const { return starts_[c / 64] >> (c % 64) & 1; }

 private:
  // One piece of a compiled glob: a run of literal bytes, "?", "*", a
  // bracket expression of ASCII members, or a "/".
  struct Token {
    enum Kind : unsigned char { kText, kOne, kStar, kSet, kSlash };
    explicit Token(Kind k) : kind(k) {}
    Kind kind;
    bool negated = false;
    std::string text;           // kText
    std::uint64_t set[2] = {};  // kSet: ASCII members
  };
  static bool Compile(const std::string& glob, std::vector<Token>& tokens);
  bool MatchesText(std::string_view text, const char* zero_terminated) const;
  bool MatchTokens(std::size_t t, std::string_view text) const;
  bool CannotMatch(std::string_view text) const;

  std::string glob_;  // without the trailing "/"
  bool folders_only_ = false;
  bool on_path_ = false;
  // Matched here, byte by byte, rather than by fnmatch (slow in a UTF-8
  // locale) when that gives what fnmatch gives (see Compile).
  bool compiled_ = false;
  bool tokens_known_ = false;  // tokens_ hold the pattern, compiled_ or not
  std::vector<Token> tokens_;
  std::uint64_t ends_[4] = {~0ull, ~0ull, ~0ull, ~0ull};    // see MayEndWith
  std::uint64_t starts_[4] = {~0ull, ~0ull, ~0ull, ~0ull};  // see MayStartWith
  mutable std::string path_;                                // reused for the path of an entry
};

}  // namespace verlamo
