#include "listing/rules/git_ignore.h"

#include "listing/rules/folder_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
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

int DoWild(const Byte* p, const Byte* text, const Byte* end, bool pathname) {
  const Byte* const pattern = p;
  for (; *p != '\0'; ++text, ++p) {
    Byte p_ch = *p;
    if (text == end && p_ch != '*') return kAbortAll;
    Byte t_ch = text < end ? *text : '\0';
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
            if (p[0] == '/' && DoWild(p + 1, text, end, pathname) == kMatch) return kMatch;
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
            p_ch = *p;
            for (;;) {
              t_ch = text < end ? *text : '\0';
              if (t_ch == '\0' || (!match_slash && t_ch == '/') || t_ch == p_ch) break;
              ++text;
            }
            if (t_ch != p_ch) return match_slash ? kAbortAll : kAbortToStarStar;
          }
          const int matched = DoWild(p, text, end, pathname);
          if (matched != kNoMatch) {
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          ++text;
          t_ch = text < end ? *text : '\0';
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
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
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
            const std::optional<bool> in = InClass(s, static_cast<std::size_t>(p - s - 1), t_ch);
            if (!in) return kAbortAll;
            if (*in) matched = true;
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

bool Wild(const char* pattern, std::string_view text, bool pathname) {
  const auto* t = reinterpret_cast<const Byte*>(text.data());
  return DoWild(reinterpret_cast<const Byte*>(pattern), t, t + text.size(), pathname) == kMatch;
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

// Whether `text` ends with the pattern's last `tail` bytes, which follow
// its last wildcard: a cheap "no" before the full match.
bool EndsAsPattern(std::string_view text, const char* pattern, std::size_t size, std::size_t tail) {
  if (tail == 0) return true;
  if (tail > text.size() || pattern[size - 1] != text.back()) return false;
  return std::memcmp(pattern + size - tail, text.data() + text.size() - tail, tail - 1) == 0;
}

bool MatchBaseName(std::string_view name, const char* pattern, std::size_t size, std::size_t literal, std::size_t tail,
                   std::uint8_t flags) {
  if (literal == size)
    return name.size() == size && name[0] == pattern[0] && std::memcmp(name.data(), pattern, size) == 0;
  if (!EndsAsPattern(name, pattern, size, tail)) return false;
  if ((flags & kEndsWith) != 0) return true;
  // Without FNM_PATHNAME no '*' depends on what came before it: the
  // literal start may be compared on its own.
  if (literal > name.size() || std::memcmp(pattern, name.data(), literal) != 0) return false;
  name.remove_prefix(literal);
  return Wild(pattern + literal, name, false);
}

// `path`: the entry's path below the folder of the rule's file.
bool MatchPath(std::string_view path, const char* pattern, std::size_t size, std::size_t literal, std::size_t tail) {
  if (literal < size && !EndsAsPattern(path, pattern, size, tail)) return false;
  if (*pattern == '/') {
    ++pattern;
    --size;
    --literal;
  }
  if (literal > 0) {
    if (literal > path.size() || pattern[0] != path[0] || std::memcmp(pattern, path.data(), literal) != 0) return false;
    pattern += literal;
    size -= literal;
    path.remove_prefix(literal);
    if (size == 0 && path.empty()) return true;
  }
  return Wild(pattern, path, true);
}

// ---------------------------------------------------------------------------
// Configuration: the [core] excludesFile value of a git configuration file.

class ConfigReader {
 public:
  explicit ConfigReader(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
  }

  // Sets `value` to each core.excludesFile found, in order; stops at the
  // first line it cannot read, as git would refuse the file there.
  void Read(std::optional<std::string>& value) {
    bool in_core = false;
    for (;;) {
      int c = Next();
      if (c == kEof) return;
      if (c == '\n' || IsSpace(static_cast<Byte>(c))) continue;
      if (c == '#' || c == ';') {
        while ((c = Next()) != '\n' && c != kEof) {
        }
        continue;
      }
      if (c == '[') {
        std::optional<bool> core = Section();
        if (!core) return;
        in_core = *core;
        continue;
      }
      if (!IsAlpha(static_cast<Byte>(c))) return;
      std::string key(1, static_cast<char>(c | 0x20));
      while ((c = Next()) != kEof && (IsAlpha(static_cast<Byte>(c)) || IsDigit(static_cast<Byte>(c)) || c == '-')) {
        key += static_cast<char>(IsUpper(static_cast<Byte>(c)) ? c | 0x20 : c);
      }
      while (c == ' ' || c == '\t') c = Next();
      if (c == '\n' || c == kEof) continue;  // a key without a value: true, never a path
      if (c != '=') return;
      std::optional<std::string> v = Value();
      if (!v) return;
      if (in_core && key == "excludesfile") value = std::move(v);
    }
  }

 private:
  static constexpr int kEof = -1;

  int Next() {
    if (pos_ >= text_.size()) return kEof;
    char c = text_[pos_++];
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') c = text_[pos_++];
    return static_cast<Byte>(c);
  }

  // After '[': whether the section is [core]; nullopt on a malformed header.
  std::optional<bool> Section() {
    std::string name;
    for (;;) {
      const int c = Next();
      if (c == kEof || c == '\n') return std::nullopt;
      if (c == ']') return name == "core";
      if (IsSpace(static_cast<Byte>(c))) return Subsection();
      const Byte b = static_cast<Byte>(c);
      if (!IsAlpha(b) && !IsDigit(b) && b != '-' && b != '.') return std::nullopt;
      name += static_cast<char>(IsUpper(b) ? b | 0x20 : b);
    }
  }

  // [section "subsection"]: never core's own keys.
  std::optional<bool> Subsection() {
    int c;
    while ((c = Next()) == ' ' || c == '\t') {
    }
    if (c != '"') return std::nullopt;
    while ((c = Next()) != '"') {
      if (c == kEof || c == '\n') return std::nullopt;
      if (c == '\\' && ((c = Next()) == kEof || c == '\n')) return std::nullopt;
    }
    return Next() == ']' ? std::optional<bool>(false) : std::nullopt;
  }

  // After '=': the value, its quotes and escapes resolved; nullopt when malformed.
  std::optional<std::string> Value() {
    std::string value;
    bool quoted = false;
    bool comment = false;
    std::size_t spaces = 0;
    for (;;) {
      int c = Next();
      if (c == kEof) c = '\n';
      if (c == '\n') {
        if (quoted) return std::nullopt;
        return value;
      }
      if (comment) continue;
      if (IsSpace(static_cast<Byte>(c)) && !quoted) {
        if (!value.empty()) ++spaces;
        continue;
      }
      if (!quoted && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      value.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        switch (c = Next()) {
          case '\n':
            continue;
          case 't':
            c = '\t';
            break;
          case 'b':
            c = '\b';
            break;
          case 'n':
            c = '\n';
            break;
          case '\\':
          case '"':
            break;
          default:
            return std::nullopt;
        }
        value += static_cast<char>(c);
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      value += static_cast<char>(c);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

void ReadExcludesSetting(const std::string& file, std::optional<std::string>& value) {
  std::string text;
  if (ReadFileAt(AT_FDCWD, file.c_str(), 0, text)) ConfigReader(text).Read(value);
}

const char* NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// The global excludes file's path; "" for none. A relative one is taken
// from `relative_to`.
std::string GlobalExcludesPath(const std::string& relative_to) {
  const char* home = NonEmptyEnv("HOME");
  std::string config_home;
  if (const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME")) {
    config_home = xdg;
  } else if (home != nullptr) {
    config_home = std::string(home) + "/.config";
  }
  std::optional<std::string> value;
  if (!config_home.empty()) ReadExcludesSetting(config_home + "/git/config", value);
  if (home != nullptr) ReadExcludesSetting(std::string(home) + "/.gitconfig", value);
  if (!value) return config_home.empty() ? std::string() : config_home + "/git/ignore";
  std::string path = *value;
  if (path == "~" || path.starts_with("~/")) {
    if (home == nullptr) return {};
    path = std::string(home) + path.substr(1);
  }
  if (!path.empty() && path[0] != '/' && path[0] != '~') path = relative_to + "/" + path;
  return path;
}

// The first line of a small file, without its line end; "" when unreadable.
std::string FirstLineAt(int dir_fd, const char* name) {
  std::string text;
  if (!ReadFileAt(dir_fd, name, 0, text)) return {};
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// The repository's .git/info/exclude, the ".git" of `folder_fd` being a
// folder or a file naming one ("gitdir: PATH"); a linked work tree's is in
// the folder its "commondir" names.
bool ReadInfoExclude(int folder_fd, std::string& out) {
  struct stat st;
  if (fstatat(folder_fd, ".git", &st, 0) != 0) return false;
  if (S_ISDIR(st.st_mode)) return ReadFileAt(folder_fd, ".git/info/exclude", 0, out);
  const std::string line = FirstLineAt(folder_fd, ".git");
  if (!line.starts_with("gitdir: ")) return false;
  const int git_dir = openat(folder_fd, line.c_str() + 8, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (git_dir < 0) return false;
  int common = git_dir;
  const std::string common_name = FirstLineAt(git_dir, "commondir");
  if (!common_name.empty()) common = openat(git_dir, common_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = common >= 0 && ReadFileAt(common, "info/exclude", 0, out);
  if (common >= 0 && common != git_dir) close(common);
  close(git_dir);
  return ok;
}

bool HoldsGit(int folder_fd) {
  struct stat st;
  return fstatat(folder_fd, ".git", &st, 0) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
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

  void Parse(std::string_view buffer) {
    text.clear();
    rules.clear();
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
      text.append(line);
      text.push_back('\0');
    }
  }
};

GitIgnore::GitIgnore() = default;
GitIgnore::~GitIgnore() = default;

std::unique_ptr<GitIgnore> GitIgnore::ForRoot(const std::string& root) {
  std::unique_ptr<GitIgnore> g(new GitIgnore());
  char* real = realpath(root.c_str(), nullptr);
  if (real == nullptr) return g;
  const std::string start = real;
  std::free(real);

  // Up to the nearest folder holding ".git", on this file system.
  struct stat st;
  if (stat(start.c_str(), &st) != 0) return g;
  const dev_t device = st.st_dev;
  std::string top;
  for (std::string dir = start;;) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool found = fd >= 0 && HoldsGit(fd);
    if (fd >= 0) close(fd);
    if (found) {
      top = dir;
      break;
    }
    if (dir == "/") break;
    const std::size_t slash = dir.rfind('/');
    std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
    if (stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    dir = std::move(parent);
  }

  const std::string excludes = GlobalExcludesPath(top.empty() ? start : top);
  std::string bytes;
  if (!excludes.empty() && ReadFileAt(AT_FDCWD, excludes.c_str(), 0, bytes)) {
    g->global_ = std::make_unique<RuleList>();
    g->global_->Parse(bytes);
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
  g->StartRepo(fd);
  g->AddGitignore(fd, nullptr);
  for (const std::string& name : below) {
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    g->path_ += name;
    g->path_ += '/';
    if (next < 0) return g;  // the rules further down stay unknown
    fd = next;
    g->AddGitignore(fd, nullptr);
  }
  close(fd);
  return g;
}

GitIgnore::RuleList& GitIgnore::NewList() {
  if (owned_used_ == owned_.size()) owned_.push_back(std::make_unique<RuleList>());
  return *owned_[owned_used_++];
}

void GitIgnore::StartRepo(int folder_fd) {
  in_repo_ = true;
  first_layer_ = layers_.size();
  repo_start_ = path_.size();
  if (global_ && !global_->rules.empty()) layers_.push_back({global_.get(), repo_start_});
  std::string& bytes = scratch_;
  if (ReadInfoExclude(folder_fd, bytes)) {
    RuleList& list = NewList();
    list.Parse(bytes);
    if (list.rules.empty()) {
      --owned_used_;
    } else {
      layers_.push_back({&list, repo_start_});
    }
  }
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
  frames_.push_back({path_.size(), layers_.size(), first_layer_, repo_start_, owned_used_, in_repo_});
  path_.append(name);
  path_ += '/';
  if ((!seen || seen->git) && HoldsGit(dir_fd)) StartRepo(dir_fd);
  if (in_repo_ && (!seen || seen->gitignore)) AddGitignore(dir_fd, seen ? seen->gitignore_bytes : nullptr);
}

void GitIgnore::LeaveFolder() {
  if (frames_.empty()) return;
  const Frame& f = frames_.back();
  path_.resize(f.path_size);
  layers_.resize(f.layers);
  first_layer_ = f.first_layer;
  repo_start_ = f.repo_start;
  owned_used_ = f.owned;
  in_repo_ = f.in_repo;
  frames_.pop_back();
}

bool GitIgnore::Ignored(std::string_view name, bool is_folder) const {
  if (name == ".git") return true;
  if (!in_repo_) return false;
  // path_ holds the name too while rules with a '/' look at it.
  const std::size_t folder_size = path_.size();
  struct Restore {
    std::string& path;
    std::size_t size;
    ~Restore() { path.resize(size); }
  } restore{path_, folder_size};
  bool have_path = false;
  for (std::size_t i = layers_.size(); i-- > first_layer_;) {
    const Layer& layer = layers_[i];
    const RuleList& list = *layer.list;
    for (std::size_t r = list.rules.size(); r-- > 0;) {
      const RuleList::Rule& rule = list.rules[r];
      if ((rule.flags & kFolderOnly) != 0 && !is_folder) continue;
      const char* pattern = list.text.data() + rule.offset;
      bool matched;
      if ((rule.flags & kBaseName) != 0) {
        matched = MatchBaseName(name, pattern, rule.size, rule.literal, rule.tail, rule.flags);
      } else {
        if (!have_path) {
          path_.append(name);
          have_path = true;
        }
        matched = MatchPath(std::string_view(path_).substr(layer.base), pattern, rule.size, rule.literal, rule.tail);
      }
      if (matched) return (rule.flags & kNegative) == 0;
    }
  }
  return false;
}

}  // namespace verlamo
