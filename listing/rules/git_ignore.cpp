#include "listing/rules/git_ignore.h"

#include "listing/rules/folder_file.h"
#include "listing/rules/git_config.h"
#include "listing/rules/git_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace verlamo {
namespace {

// ---------------------------------------------------------------------------
// Matching: git's wildmatch, on a text given by its end rather than a zero.

enum : int { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

using Byte = unsigned char;

bool IsGlobSpecial(Byte c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// git's own character classes: ASCII only, whatever the locale.
bool IsUpper(Byte c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(Byte c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }
bool IsAlpha(Byte c) { return IsUpper(c) || IsLower(c); }
bool IsSpace(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsPrint(Byte c) { return c >= 0x20 && c <= 0x7e; }
bool IsPunct(Byte c) { return IsPrint(c) && c != ' ' && !IsAlpha(c) && !IsDigit(c); }

// Whether the class named by [s, s + n) holds c; nullopt for no such class.
std::optional<bool> InClass(const Byte* s, std::size_t n, Byte c) {
  const std::string_view name(reinterpret_cast<const char*>(s), n);
  if (name == "alnum") return IsAlpha(c) || IsDigit(c);
  if (name == "alpha") return IsAlpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return IsDigit(c);
  if (name == "graph") return IsPrint(c) && c != ' ';
  if (name == "lower") return IsLower(c);
  if (name == "print") return IsPrint(c);
  if (name == "punct") return IsPunct(c);
  if (name == "space") return IsSpace(c);
  if (name == "upper") return IsUpper(c);
  if (name == "xdigit") return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return std::nullopt;
}

Byte Lower(Byte c) { return IsUpper(c) ? static_cast<Byte>(c | 0x20) : c; }

// `fold`: git's WM_CASEFOLD, quirks and all: the text is taken in lower
// case, and so are the pattern's bytes but an escaped one and a bracket
// expression's members, so that "[A]" and "\A" then match nothing while
// a range also matches the lower case of what it holds.
int DoWild(const Byte* p, const Byte* text, const Byte* end, bool pathname, bool fold) {
  const Byte* const pattern = p;
  for (; *p != '\0'; ++text, ++p) {
    Byte p_ch = *p;
    if (text == end && p_ch != '*') return kAbortAll;
    Byte t_ch = text < end ? *text : '\0';
    if (fold) {
      t_ch = Lower(t_ch);
      p_ch = Lower(p_ch);
    }
    switch (p_ch) {
      case '\\':
        // A literal match of the next byte; a lone '\' at the end never matches.
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (pathname && t_ch == '/') return kNoMatch;
        continue;
      case '*': {
        bool match_slash;
        if (*++p == '*') {
          const Byte* prev_p = p - 2;
          while (*++p == '*') {
          }
          if (!pathname) {
            match_slash = true;
          } else if ((prev_p < pattern || *prev_p == '/') &&
                     (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            // "**/" may match no folder at all: "a/**/b" matches "a/b".
            if (p[0] == '/' && DoWild(p + 1, text, end, pathname, fold) == kMatch) return kMatch;
            match_slash = true;
          } else {
            match_slash = false;
          }
        } else {
          match_slash = !pathname;
        }
        if (*p == '\0') {
          // A trailing "**" matches everything, a trailing "*" up to a '/'.
          if (!match_slash && std::memchr(text, '/', static_cast<std::size_t>(end - text)) != nullptr) {
            return kNoMatch;
          }
          return kMatch;
        }
        if (!match_slash && *p == '/') {
          // One '*' then '/': the rest of this folder name.
          const void* slash = std::memchr(text, '/', static_cast<std::size_t>(end - text));
          if (slash == nullptr) return kNoMatch;
          text = static_cast<const Byte*>(slash);
          break;  // the loop steps over the slash in both
        }
        for (;;) {
          if (t_ch == '\0') break;
          // A literal after the star: skip straight to its next place.
          if (!IsGlobSpecial(*p)) {
            p_ch = fold ? Lower(*p) : *p;
            for (;;) {
              t_ch = text < end ? *text : '\0';
              if (fold) t_ch = Lower(t_ch);
              if (t_ch == '\0' || (!match_slash && t_ch == '/') || t_ch == p_ch) break;
              ++text;
            }
            if (t_ch != p_ch) return match_slash ? kAbortAll : kAbortToStarStar;
          }
          const int matched = DoWild(p, text, end, pathname, fold);
          if (matched != kNoMatch) {
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          ++text;
          t_ch = text < end ? *text : '\0';
          if (fold) t_ch = Lower(t_ch);
        }
        return kAbortAll;
      }
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        const bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        Byte prev_ch = 0;
        bool matched = false;
        do {
          if (p_ch == '\0') return kAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (p_ch == '\0') return kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch != 0 && p[1] != '\0' && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (p_ch == '\0') return kAbortAll;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) {
              matched = true;
            } else if (fold && IsLower(t_ch)) {
              const Byte upper = static_cast<Byte>(t_ch & ~0x20);
              if (upper <= p_ch && upper >= prev_ch) matched = true;
            }
            p_ch = 0;  // no range may start at a range's end
          } else if (p_ch == '[' && p[1] == ':') {
            const Byte* s = p += 2;
            while ((p_ch = *p) != '\0' && p_ch != ']') ++p;
            if (p_ch == '\0') return kAbortAll;
            if (p - s < 1 || p[-1] != ':') {
              // No ":]": the '[' is an ordinary member.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              continue;
            }
            const std::size_t n = static_cast<std::size_t>(p - s - 1);
            const std::optional<bool> in = InClass(s, n, t_ch);
            if (!in) return kAbortAll;
            // The text is in lower case already: [:upper:] takes its lower case too.
            if (*in || (fold && IsLower(t_ch) && std::string_view(reinterpret_cast<const char*>(s), n) == "upper"))
              matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        if (matched == negated || (pathname && t_ch == '/')) return kNoMatch;
        continue;
      }
    }
  }
  return text < end ? kNoMatch : kMatch;
}

bool Wild(const char* pattern, std::string_view text, bool pathname, bool fold) {
  const auto* t = reinterpret_cast<const Byte*>(text.data());
  return DoWild(reinterpret_cast<const Byte*>(pattern), t, t + text.size(), pathname, fold) == kMatch;
}

// ---------------------------------------------------------------------------
// Rules.

enum : std::uint8_t {
  kNegative = 1,    // "!pattern"
  kFolderOnly = 2,  // "pattern/"
  kBaseName = 4,    // no '/' (but a trailing one): matches the name at any depth
  kEndsWith = 8,    // "*literal"
};

// Larger rule files are skipped, as recent git skips them, rather than
// held in memory whole.
constexpr std::size_t kMostRuleBytes = 100 << 20;

bool ReadFileAt(int dir_fd, const char* name, int flags, std::string& out) {
  return folder::ReadFileAt(dir_fd, name, flags, kMostRuleBytes, out) == folder::FileRead::kRead;
}

// Trailing spaces are dropped, unless escaped with a backslash.
std::size_t TrimmedSize(std::string_view line) {
  std::size_t last_space = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (last_space == std::string_view::npos) last_space = i;
      continue;
    }
    if (line[i] == '\\' && ++i == line.size()) return line.size();
    last_space = std::string_view::npos;
  }
  return last_space == std::string_view::npos ? line.size() : last_space;
}

bool HasWildcard(std::string_view s) {
  for (const char c : s) {
    if (IsGlobSpecial(static_cast<Byte>(c))) return true;
  }
  return false;
}

// The same bytes, or with `fold` the same but for ASCII case.
bool Same(const char* a, const char* b, std::size_t n, bool fold) {
  if (!fold) return std::memcmp(a, b, n) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (Lower(static_cast<Byte>(a[i])) != Lower(static_cast<Byte>(b[i]))) return false;
  }
  return true;
}

// Whether `text` ends with the pattern's last `tail` bytes, which follow
// its last wildcard: a cheap "no" before the full match.
bool EndsAsPattern(std::string_view text, const char* pattern, std::size_t size, std::size_t tail, bool fold) {
  if (tail == 0) return true;
  if (tail > text.size()) return false;
  if (!fold && pattern[size - 1] != text.back()) return false;
  return Same(pattern + size - tail, text.data() + text.size() - tail, tail, fold);
}

bool MatchBaseName(std::string_view name, const char* pattern, std::size_t size, std::size_t literal, std::size_t tail,
                   std::uint8_t flags, bool fold) {
  if (literal == size) return name.size() == size && Same(name.data(), pattern, size, fold);
  if (!EndsAsPattern(name, pattern, size, tail, fold)) return false;
  if ((flags & kEndsWith) != 0) return true;
  // Without FNM_PATHNAME no '*' depends on what came before it: the
  // literal start may be compared on its own.
  if (literal > name.size() || !Same(pattern, name.data(), literal, fold)) return false;
  name.remove_prefix(literal);
  return Wild(pattern + literal, name, false, fold);
}

// `path`: the entry's path below the folder of the rule's file.
bool MatchPath(std::string_view path, const char* pattern, std::size_t size, std::size_t literal, std::size_t tail,
               bool fold) {
  if (literal < size && !EndsAsPattern(path, pattern, size, tail, fold)) return false;
  if (*pattern == '/') {
    ++pattern;
    --size;
    --literal;
  }
  if (literal > 0) {
    if (literal > path.size() || !Same(pattern, path.data(), literal, fold)) return false;
    pattern += literal;
    size -= literal;
    path.remove_prefix(literal);
    if (size == 0 && path.empty()) return true;
  }
  return Wild(pattern, path, true, fold);
}

// The folder open as `fd`, by its path; "" when /proc cannot say.
std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX + 1];
  const ssize_t n = readlink(link, target, PATH_MAX);
  if (n <= 0 || target[0] != '/') return {};
  return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

struct GitIgnore::RuleList {
  struct Rule {
    std::uint32_t offset;   // of the pattern in text, zero-terminated there
    std::uint32_t size;     // without "!" and the trailing '/'
    std::uint32_t literal;  // bytes before the first wildcard
    std::uint32_t tail;     // bytes after the last wildcard, ']' or '/' ("**/" may match nothing)
    std::uint8_t flags;
  };
  std::string text;
  std::vector<Rule> rules;
  // By the last byte of a name, in either ASCII case: whether a rule may
  // match it, for files [0] and for folders [1]; a list that none may
  // match is passed by.
  std::array<std::array<std::uint64_t, 4>, 2> ends{};

  bool MayEnd(bool folder, Byte last) const { return ((ends[folder ? 1 : 0][last >> 6] >> (last & 63)) & 1) != 0; }

  void Parse(std::string_view buffer) {
    text.clear();
    rules.clear();
    ends = {};
    if (buffer.substr(0, 3) == "\xEF\xBB\xBF") buffer.remove_prefix(3);
    while (!buffer.empty()) {
      const std::size_t eol = buffer.find('\n');
      std::string_view line = buffer.substr(0, eol);
      buffer.remove_prefix(eol == std::string_view::npos ? buffer.size() : eol + 1);
      if (line.empty() || line[0] == '#') continue;
      if (line.back() == '\r') line.remove_suffix(1);
      line = line.substr(0, TrimmedSize(line));
      std::uint8_t flags = 0;
      if (!line.empty() && line[0] == '!') {
        flags |= kNegative;
        line.remove_prefix(1);
      }
      if (!line.empty() && line.back() == '/') {
        flags |= kFolderOnly;
        line.remove_suffix(1);
      }
      if (line.empty()) continue;  // matches nothing
      if (line.find('/') == std::string_view::npos) flags |= kBaseName;
      std::size_t literal = 0;
      while (literal < line.size() && !IsGlobSpecial(static_cast<Byte>(line[literal]))) ++literal;
      std::size_t tail = 0;
      while (tail < line.size() && !IsGlobSpecial(static_cast<Byte>(line[line.size() - 1 - tail])) &&
             line[line.size() - 1 - tail] != ']' && line[line.size() - 1 - tail] != '/') {
        ++tail;
      }
      if (line[0] == '*' && !HasWildcard(line.substr(1))) flags |= kEndsWith;
      if (text.size() + line.size() + 1 > UINT32_MAX) return;
      rules.push_back({static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(line.size()),
                       static_cast<std::uint32_t>(literal), static_cast<std::uint32_t>(tail), flags});
      std::array<std::uint64_t, 4> may{};
      if (tail == 0) {
        may.fill(~std::uint64_t{0});
      } else {
        const Byte end = static_cast<Byte>(line.back());
        for (const Byte b : {end, Lower(end), static_cast<Byte>(IsLower(end) ? end & ~0x20 : end)})
          may[b >> 6] |= std::uint64_t{1} << (b & 63);
      }
      for (std::size_t w = 0; w < 4; ++w) {
        ends[1][w] |= may[w];
        if ((flags & kFolderOnly) == 0) ends[0][w] |= may[w];
      }
      text.append(line);
      text.push_back('\0');
    }
  }
};

// One work tree's own: where its repository is, what its configuration
// says, its excludes file's rules, the paths it tracks (read when first
// needed: most walks never ask).
struct GitIgnore::Repo {
  git::Repository where;
  git::Settings settings;
  std::unique_ptr<RuleList> excludes;
  mutable std::optional<git::Index> index;

  const git::Index& Tracking() const {
    if (!index) {
      index.emplace();
      index->Load(where.git_dir + "/index", settings.sha256 ? 32 : 20);
    }
    return *index;
  }
};

GitIgnore::GitIgnore() = default;
GitIgnore::~GitIgnore() = default;

std::unique_ptr<GitIgnore> GitIgnore::ForRoot(const std::string& root) {
  std::unique_ptr<GitIgnore> g(new GitIgnore());
  g->kept_.emplace_back();
  char* real = realpath(root.c_str(), nullptr);
  if (real == nullptr) return g;
  const std::string start = real;
  std::free(real);

  // Up to the nearest folder that is a work tree's top, on this file
  // system. A ".git" that is no repository (an empty folder, a broken
  // file) makes none, and git looks further up.
  struct stat st;
  if (stat(start.c_str(), &st) != 0) return g;
  const dev_t device = st.st_dev;
  std::string top;
  std::optional<git::Repository> repository;
  for (std::string dir = start;;) {
    if ((repository = git::FindRepository(dir))) {
      top = dir;
      break;
    }
    if (dir == "/") break;
    const std::size_t slash = dir.rfind('/');
    std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
    if (stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    dir = std::move(parent);
  }
  if (top.empty()) return g;

  // The chosen folder's path below the top; inside the .git folder there
  // is no work tree.
  std::vector<std::string> below;
  for (std::size_t pos = top == "/" ? 1 : top.size() + 1; pos < start.size();) {
    std::size_t slash = start.find('/', pos);
    if (slash == std::string::npos) slash = start.size();
    below.push_back(start.substr(pos, slash - pos));
    if (below.back() == ".git") return g;
    pos = slash + 1;
  }
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return g;
  auto repo = std::make_unique<Repo>();
  repo->where = std::move(*repository);
  g->StartRepo(std::move(repo), top);
  g->AddGitignore(fd, nullptr);
  // A folder on the way down that git ignores hides all below it but
  // what it tracks, as git shows nothing else there.
  for (const std::string& name : below) {
    if (!g->in_ignored_ && g->ByRules(name, true)) g->in_ignored_ = true;
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    g->path_ += name;
    g->path_ += '/';
    if (next < 0) return g;  // the rules further down stay unknown
    fd = next;
    if (!g->in_ignored_) g->AddGitignore(fd, nullptr);
  }
  close(fd);
  return g;
}

GitIgnore::RuleList& GitIgnore::NewList() {
  if (owned_used_ == owned_.size()) owned_.push_back(std::make_unique<RuleList>());
  return *owned_[owned_used_++];
}

void GitIgnore::StartRepo(std::unique_ptr<Repo> repo, const std::string& top) {
  in_repo_ = true;
  in_ignored_ = false;
  first_layer_ = layers_.size();
  repo_start_ = path_.size();
  repo->settings = git::ReadSettings(&repo->where);
  // A relative excludes file is taken from the work tree's top, where git runs.
  std::string excludes = repo->settings.excludes_file ? *repo->settings.excludes_file : git::DefaultExcludesFile();
  if (!excludes.empty() && excludes[0] != '/') excludes = top + "/" + excludes;
  std::string& bytes = scratch_;
  if (!excludes.empty() && ReadFileAt(AT_FDCWD, excludes.c_str(), 0, bytes)) {
    repo->excludes = std::make_unique<RuleList>();
    repo->excludes->Parse(bytes);
    if (!repo->excludes->rules.empty()) layers_.push_back({repo->excludes.get(), repo_start_});
  }
  if (ReadFileAt(AT_FDCWD, (repo->where.common_dir + "/info/exclude").c_str(), 0, bytes)) {
    RuleList& list = NewList();
    list.Parse(bytes);
    if (list.rules.empty()) {
      --owned_used_;
    } else {
      layers_.push_back({&list, repo_start_});
    }
  }
  repos_.push_back(std::move(repo));
}

void GitIgnore::AddGitignore(int folder_fd, const std::string* read) {
  // git reads no .gitignore through a symbolic link.
  if (read == nullptr && !ReadFileAt(folder_fd, ".gitignore", O_NOFOLLOW, scratch_)) return;
  const std::string& bytes = read ? *read : scratch_;
  if (bytes.empty()) return;
  RuleList& list = NewList();
  list.Parse(bytes);
  if (list.rules.empty()) {
    --owned_used_;
    return;
  }
  layers_.push_back({&list, path_.size()});
}

void GitIgnore::EnterFolder(int dir_fd, std::string_view name, std::optional<Seen> seen) {
  frames_.push_back(
      {path_.size(), layers_.size(), first_layer_, repo_start_, owned_used_, repos_.size(), in_repo_, in_ignored_});
  if (in_repo_ && !in_ignored_) {
    const std::vector<std::string>& kept = kept_[frames_.size() - 1];
    in_ignored_ = std::find(kept.begin(), kept.end(), name) != kept.end();
  }
  if (kept_.size() <= frames_.size()) kept_.emplace_back();
  kept_[frames_.size()].clear();
  path_.append(name);
  path_ += '/';
  if (!seen || seen->git) {
    const std::string folder = PathOf(dir_fd);
    if (!folder.empty()) {
      if (std::optional<git::Repository> where = git::FindRepository(folder)) {
        auto repo = std::make_unique<Repo>();
        repo->where = std::move(*where);
        StartRepo(std::move(repo), folder);
      }
    }
  }
  if (in_repo_ && !in_ignored_ && (!seen || seen->gitignore)) {
    AddGitignore(dir_fd, seen ? seen->gitignore_bytes : nullptr);
  }
}

void GitIgnore::LeaveFolder() {
  if (frames_.empty()) return;
  const Frame& f = frames_.back();
  path_.resize(f.path_size);
  layers_.resize(f.layers);
  first_layer_ = f.first_layer;
  repo_start_ = f.repo_start;
  owned_used_ = f.owned;
  repos_.resize(f.repos);
  in_repo_ = f.in_repo;
  in_ignored_ = f.in_ignored;
  frames_.pop_back();
}

bool GitIgnore::Ignored(std::string_view name, bool is_folder) const {
  if (name == ".git") return true;
  if (!in_repo_) return false;
  if (!in_ignored_ && !ByRules(name, is_folder)) return false;
  // git ignores only what it does not track.
  if (!Tracked(name, is_folder)) return true;
  if (is_folder && !in_ignored_) kept_[frames_.size()].emplace_back(name);
  return false;
}

bool GitIgnore::Tracked(std::string_view name, bool is_folder) const {
  const std::size_t folder_size = path_.size();
  path_.append(name);
  const bool tracked = repos_.back()->Tracking().Tracks(std::string_view(path_).substr(repo_start_), is_folder);
  path_.resize(folder_size);
  return tracked;
}

bool GitIgnore::ByRules(std::string_view name, bool is_folder) const {
  const bool fold = repos_.back()->settings.ignore_case;
  // path_ holds the name too while rules with a '/' look at it.
  const std::size_t folder_size = path_.size();
  struct Restore {
    std::string& path;
    std::size_t size;
    ~Restore() { path.resize(size); }
  } restore{path_, folder_size};
  bool have_path = false;
  // A pattern that ends in a literal byte matches only what ends in it: a
  // look at one byte spares most rules their match.
  const Byte last = name.empty() ? Byte{0} : static_cast<Byte>(name.back());
  for (std::size_t i = layers_.size(); i-- > first_layer_;) {
    const Layer& layer = layers_[i];
    const RuleList& list = *layer.list;
    if (!name.empty() && !list.MayEnd(is_folder, last)) continue;
    for (std::size_t r = list.rules.size(); r-- > 0;) {
      const RuleList::Rule& rule = list.rules[r];
      if ((rule.flags & kFolderOnly) != 0 && !is_folder) continue;
      const char* pattern = list.text.data() + rule.offset;
      if (rule.tail > 0 && !name.empty()) {
        const Byte end = static_cast<Byte>(pattern[rule.size - 1]);
        if (end != last && (!fold || Lower(end) != Lower(last))) continue;
      }
      bool matched;
      if ((rule.flags & kBaseName) != 0) {
        matched = MatchBaseName(name, pattern, rule.size, rule.literal, rule.tail, rule.flags, fold);
      } else {
        if (!have_path) {
          path_.append(name);
          have_path = true;
        }
        matched =
            MatchPath(std::string_view(path_).substr(layer.base), pattern, rule.size, rule.literal, rule.tail, fold);
      }
      if (matched) return (rule.flags & kNegative) == 0;
    }
  }
  return false;
}

bool git::WildMatch(const char* pattern, std::string_view text, bool pathname, bool fold) {
  return Wild(pattern, text, pathname, fold);
}

}  // namespace verlamo
