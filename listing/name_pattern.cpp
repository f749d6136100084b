#include "listing/name_pattern.h"

#include <fnmatch.h>

namespace verlamo {
namespace {

// The end of the bracket expression opened at `open`, as fnmatch finds it
// (a "]" first, or after "!" or "^", is a member; "[:", "[." and "[="
// open a class that runs to its own ":]", ".]" or "=]"); npos if it has
// none.
std::size_t BracketEnd(std::string_view p, std::size_t open) {
  std::size_t i = open + 1;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) ++i;
  if (i < p.size() && p[i] == ']') ++i;
  while (i < p.size()) {
    if (p[i] == ']') return i;
    if (p[i] == '[' && i + 1 < p.size() && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
      const char close[] = {p[i + 1], ']', '\0'};
      const std::size_t end = p.find(close, i + 2);
      if (end == std::string_view::npos) return end;
      i = end + 2;
      continue;
    }
    if (p[i] == '\\') ++i;
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string NamePattern::Problem(std::string_view pattern) {
  if (pattern.empty() || pattern == "/") return "an empty pattern matches nothing";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (++i == pattern.size()) return "a '\\' at the end escapes nothing";
    } else if (pattern[i] == '[') {
      const std::size_t end = BracketEnd(pattern, i);
      if (end == std::string_view::npos) return "the '[' at byte " + std::to_string(i + 1) + " has no closing ']'";
      i = end;
    }
  }
  return "";
}

NamePattern::NamePattern(std::string_view pattern) {
  if (pattern.size() > 1 && pattern.back() == '/') {
    folders_only_ = true;
    pattern.remove_suffix(1);
  }
  on_path_ = pattern.find('/') != std::string_view::npos;
  if (on_path_ && pattern.front() == '/') pattern.remove_prefix(1);
  glob_ = pattern;
  stars_only_ = !on_path_ && glob_.find_first_of("?[\\") == std::string::npos;
  if (stars_only_) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t star = glob_.find('*', from);
      pieces_.push_back(glob_.substr(from, star - from));
      if (star == std::string::npos) break;
      from = star + 1;
    }
  }
}

bool NamePattern::Matches(std::string_view folder, std::string_view name, bool is_folder) const {
  if (folders_only_ && !is_folder) return false;
  if (!on_path_) return MatchesText(name, name.data());
  path_.assign(folder);
  if (!path_.empty()) path_ += '/';
  path_ += name;
  return MatchesText(path_, path_.c_str());
}

bool NamePattern::MatchesText(std::string_view text, const char* zero_terminated) const {
  if (!stars_only_) return fnmatch(glob_.c_str(), zero_terminated, FNM_PATHNAME) == 0;
  // The first piece is a prefix, the last a suffix, those between are
  // found in order, each as early as it can be: a star-only glob matches
  // exactly then.
  if (pieces_.size() == 1) return text == pieces_.front();
  const std::string& first = pieces_.front();
  const std::string& last = pieces_.back();
  if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last)) return false;
  std::size_t at = first.size();
  const std::size_t end = text.size() - last.size();
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    const std::size_t found = text.substr(0, end).find(pieces_[i], at);
    if (found == std::string_view::npos) return false;
    at = found + pieces_[i].size();
  }
  return true;
}

}  // namespace verlamo
