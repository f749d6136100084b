#include "listing/rules/name_pattern.h"

#include <fnmatch.h>

#include <cstdlib>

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

namespace {

// Whether fnmatch reads the locale's texts byte by byte: in a single-byte
// locale, and in some UTF-8 ones (C.UTF-8); elsewhere its "?" and sets
// take characters, by rules of its own for texts that are not valid.
bool FnmatchReadsBytes() {
  if (MB_CUR_MAX == 1) return true;
  return fnmatch("?", "\xc3\xa9", 0) != 0 && fnmatch("??", "\xc3\xa9", 0) == 0;
}

}  // namespace

// Compiles what this matcher does exactly as fnmatch does in every locale
// it takes: literal bytes, "?", "*", "\" escapes, and sets whose members
// are ASCII characters or ranges within the digits, the small or the
// capital letters. Anything else (classes, collating elements, other
// members or ranges) is fnmatch's.
bool NamePattern::Compile(const std::string& g, std::vector<Token>& tokens) {
  auto literal = [&tokens](char c) {
    if (tokens.empty() || tokens.back().kind != Token::kText) tokens.push_back(Token(Token::kText));
    tokens.back().text += c;
  };
  for (std::size_t i = 0; i < g.size(); ++i) {
    const char c = g[i];
    if (c == '\\') {
      literal(g[++i]);
    } else if (c == '*') {
      if (tokens.empty() || tokens.back().kind != Token::kStar) tokens.push_back(Token(Token::kStar));
    } else if (c == '?') {
      tokens.push_back(Token(Token::kOne));
    } else if (c == '/') {
      tokens.push_back(Token(Token::kSlash));
    } else if (c == '[') {
      Token set(Token::kSet);
      std::size_t j = i + 1;
      if (g[j] == '!' || g[j] == '^') {
        set.negated = true;
        ++j;
      }
      for (bool first = true; first || g[j] != ']'; first = false) {
        unsigned char from = static_cast<unsigned char>(g[j]);
        if (from == '[' && (g[j + 1] == ':' || g[j + 1] == '.' || g[j + 1] == '=')) return false;
        if (from == '\\') from = static_cast<unsigned char>(g[++j]);
        if (from >= 0x80 || from == '/') return false;
        unsigned char to = from;
        if (g[j + 1] == '-' && g[j + 2] != ']') {
          to = static_cast<unsigned char>(g[j + 2]);
          const auto within = [](unsigned char a, unsigned char b, char lo, char hi) {
            return a >= lo && a <= hi && b >= lo && b <= hi;
          };
          if (!(within(from, to, '0', '9') || within(from, to, 'a', 'z') || within(from, to, 'A', 'Z'))) return false;
          j += 2;
        }
        for (unsigned m = from; m <= to; ++m) set.set[m / 64] |= std::uint64_t{1} << (m % 64);
        ++j;
      }
      tokens.push_back(set);
      i = j;
    } else {
      literal(c);
    }
  }
  return true;
}

NamePattern::NamePattern(std::string_view pattern) {
  if (pattern.size() > 1 && pattern.back() == '/') {
    folders_only_ = true;
    pattern.remove_suffix(1);
  }
  on_path_ = pattern.find('/') != std::string_view::npos;
  if (on_path_ && pattern.front() == '/') pattern.remove_prefix(1);
  glob_ = pattern;
  compiled_ = tokens_known_ = Compile(glob_, tokens_);
  if (compiled_ && !FnmatchReadsBytes()) {
    // Literal bytes and stars mean the same either way; "?" and sets not.
    for (const Token& t : tokens_) compiled_ = compiled_ && t.kind != Token::kOne && t.kind != Token::kSet;
  }
  // A literal or an ASCII set at either end decides that end's byte (as
  // in CannotMatch); anything else may begin or end with any. A path's
  // first byte is not its name's.
  const auto decide = [](const Token& t, bool last, std::uint64_t(&bytes)[4]) {
    if (t.kind == Token::kText && !t.text.empty()) {
      const auto b = static_cast<unsigned char>(last ? t.text.back() : t.text.front());
      bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
      bytes[b / 64] = std::uint64_t{1} << (b % 64);
    } else if (t.kind == Token::kSet && !t.negated) {
      bytes[0] = t.set[0];
      bytes[1] = t.set[1];
      bytes[2] = bytes[3] = 0;
    }
  };
  if (tokens_known_ && !tokens_.empty()) {
    decide(tokens_.back(), true, ends_);
    if (!on_path_) decide(tokens_.front(), false, starts_);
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

namespace {

// As starts_with and ends_with, with the one byte that decides most names
// looked at first: a call of memcmp for each pattern and name was the
// most of what ten patterns cost a listing.
bool StartsWith(std::string_view text, std::string_view start) {
  return start.empty() || (!text.empty() && text.front() == start.front() && text.starts_with(start));
}
bool EndsWith(std::string_view text, std::string_view end) {
  return end.empty() || (!text.empty() && text.back() == end.back() && text.ends_with(end));
}

}  // namespace

// What no reading of the pattern can match, byte by byte or character by
// character: a literal missing at either end or anywhere in between, a
// last character outside an ASCII set that ends the pattern.
bool NamePattern::CannotMatch(std::string_view text) const {
  if (tokens_.front().kind == Token::kText && !StartsWith(text, tokens_.front().text)) return true;
  const Token& last = tokens_.back();
  if (last.kind == Token::kText && !EndsWith(text, last.text)) return true;
  if (last.kind == Token::kSet && !last.negated) {
    const auto c = text.empty() ? 0u : static_cast<unsigned char>(text.back());
    if (text.empty() || c >= 0x80 || !(last.set[c / 64] >> (c % 64) & 1)) return true;
  }
  std::size_t at = 0;
  for (const Token& t : tokens_) {
    if (t.kind != Token::kText) continue;
    at = text.find(t.text, at);
    if (at == std::string_view::npos) return true;
    at += t.text.size();
  }
  return false;
}

bool NamePattern::MatchesText(std::string_view text, const char* zero_terminated) const {
  if (!compiled_) {
    if (tokens_known_ && !tokens_.empty() && CannotMatch(text)) return false;
    return fnmatch(glob_.c_str(), zero_terminated, FNM_PATHNAME) == 0;
  }
  // The usual shapes, without the general matcher: "name", "*.ext",
  // "prefix*", "prefix*.ext".
  const std::size_t n = tokens_.size();
  auto text_at = [&](std::size_t i) { return i < n && tokens_[i].kind == Token::kText; };
  auto star_at = [&](std::size_t i) { return i < n && tokens_[i].kind == Token::kStar; };
  auto no_slash = [](std::string_view s) { return s.find('/') == std::string_view::npos; };
  if (n == 1 && text_at(0)) return text == tokens_[0].text;
  if (n == 2 && star_at(0) && text_at(1)) {
    const std::string& end = tokens_[1].text;
    return EndsWith(text, end) && no_slash(text.substr(0, text.size() - end.size()));
  }
  if (n == 2 && text_at(0) && star_at(1))
    return StartsWith(text, tokens_[0].text) && no_slash(text.substr(tokens_[0].text.size()));
  if (n == 3 && text_at(0) && star_at(1) && text_at(2)) {
    const std::string& start = tokens_[0].text;
    const std::string& end = tokens_[2].text;
    return text.size() >= start.size() + end.size() && StartsWith(text, start) && EndsWith(text, end) &&
           no_slash(text.substr(start.size(), text.size() - start.size() - end.size()));
  }
  return !CannotMatch(text) && MatchTokens(0, text);
}

// Tokens from `t` on against all of `text`. A star takes as few characters
// as it can, and one more each time the rest fails; it never takes a "/".
bool NamePattern::MatchTokens(std::size_t t, std::string_view text) const {
  for (; t < tokens_.size(); ++t) {
    const Token& k = tokens_[t];
    switch (k.kind) {
      case Token::kText:
        if (!StartsWith(text, k.text)) return false;
        text.remove_prefix(k.text.size());
        break;
      case Token::kSlash:
        if (text.empty() || text[0] != '/') return false;
        text.remove_prefix(1);
        break;
      case Token::kOne:
      case Token::kSet: {
        if (text.empty() || text[0] == '/') return false;
        const std::size_t n = 1;
        if (k.kind == Token::kSet) {
          const auto c = static_cast<unsigned char>(text[0]);
          const bool member = n == 1 && c < 0x80 && (k.set[c / 64] >> (c % 64) & 1);
          if (member == k.negated) return false;
        }
        text.remove_prefix(n);
        break;
      }
      case Token::kStar: {
        if (t + 1 == tokens_.size()) return text.find('/') == std::string_view::npos;
        // A literal after the star: only where it occurs can the rest start.
        const Token& after = tokens_[t + 1];
        for (;;) {
          if (after.kind == Token::kText) {
            const std::size_t at = text.find(after.text);
            if (at == std::string_view::npos || text.substr(0, at).find('/') != std::string_view::npos) return false;
            text.remove_prefix(at);
          }
          if (MatchTokens(t + 1, text)) return true;
          if (text.empty() || text[0] == '/') return false;
          text.remove_prefix(1);
        }
      }
    }
  }
  return text.empty();
}

}  // namespace verlamo
