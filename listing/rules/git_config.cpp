/*
 * Finds a folder's git repository and gathers the few settings that bear on ignore rules from
 * git's layered configuration files. ReadSettings hands the files to one Reader, from the widest
 * level to the narrowest; Reader::File parses each with Parser, and Take stores a setting or
 * follows an include by calling File again. A later value overwrites an earlier one, so the order
 * of the files and of the lines in them decides the result. FindRepository yields the folders that
 * the repository level and the includeIf conditions need. A file that can't be read is passed
 * over.
 */
#include "listing/rules/git_config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "listing/rules/folder_file.h"

namespace verlamo::git {
namespace {

using Byte = unsigned char;

bool IsUpper(Byte c) { return c >= 'A' && c <= 'Z'; }
bool IsAlpha(Byte c) { return IsUpper(c) || (c >= 'a' && c <= 'z'); }
bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }
bool IsSpace(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsKeyChar(Byte c) { return IsAlpha(c) || IsDigit(c) || c == '-'; }
char Lower(Byte c) { return static_cast<char>(IsUpper(c) ? c | 0x20 : c); }

// Configuration files are small; a larger one is not held whole.
constexpr std::size_t kMostFileBytes = 100 << 20;
// git refuses to go deeper.
constexpr int kMostIncludeDepth = 10;

// No flags are added, so a link is followed and a configuration file linked into place is read.
// Missing, too large and failed all come back as false.
bool ReadWhole(const std::string& path, std::string& out) {
  return folder::ReadFileAt(AT_FDCWD, path.c_str(), 0, kMostFileBytes, out) == folder::FileRead::kRead;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* Env(const char* name) { return std::getenv(name); }

// One setting as a file gives it: the section's name and the key in lower
// case, the subsection as written (nullopt for none); `value` nullopt for
// a key without "=".
struct Item {
  // These refer to locals of Parser::Read and hold just for the length of the callback; a receiver
  // that keeps one must copy it.
  std::string_view section;
  const std::optional<std::string>& subsection;
  std::string_view key;
  const std::optional<std::string>& value;
};

// git's configuration syntax, one file; calls `item` for every setting,
// in order, up to the first line git would refuse.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    // A UTF-8 byte order mark would otherwise fail the IsAlpha test in Read and end the parse at
    // the first byte.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
  }

  void Read(const std::function<void(const Item&)>& item) {
    std::string section;
    std::optional<std::string> subsection;
    bool have_section = false;
    bool comment = false;
    for (;;) {
      int c = Next();
      if (c == '\n') {
        if (eof_) return;
        comment = false;
        continue;
      }
      if (comment || IsSpace(static_cast<Byte>(c))) continue;
      if (c == '#' || c == ';') {
        comment = true;
        continue;
      }
      if (c == '[') {
        if (!Section(section, subsection)) return;
        // No line end is asked for after the "]", so "[core] ignorecase = true" works on one line.
        have_section = true;
        continue;
      }
      if (!IsAlpha(static_cast<Byte>(c))) return;
      std::string key(1, Lower(static_cast<Byte>(c)));
      for (;;) {
        c = Next();
        // At the end of the text `c` is '\n', so a last line that is just a key still reaches
        // `item`; the next round then returns.
        if (eof_ || !IsKeyChar(static_cast<Byte>(c))) break;
        key += Lower(static_cast<Byte>(c));
      }
      while (c == ' ' || c == '\t') c = Next();
      std::optional<std::string> value;
      if (c != '\n') {
        if (c != '=') return;
        value = Value();
        if (!value) return;
      }
      if (!have_section) return;  // git: a key before any section is an error
      item({section, subsection, key, value});
    }
  }

 private:
  // The file's end reads as a line end, once eof_ is set.
  int Next() {
    if (pos_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    char c = text_[pos_++];
    // CR LF counts as one line end; a CR alone stays a character, which IsSpace takes for a blank.
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') c = text_[pos_++];
    return static_cast<Byte>(c);
  }

  // After '[': "[name]", "[name "sub"]" or the old "[name.sub]" (all
  // lower case then).
  bool Section(std::string& name, std::optional<std::string>& subsection) {
    name.clear();
    subsection.reset();
    for (;;) {
      const int c = Next();
      if (eof_) return false;
      if (c == ']') break;
      // The blank is handed over because it may be a line end, which Quoted refuses: a header must
      // close on its own line.
      if (IsSpace(static_cast<Byte>(c))) return Quoted(c, subsection);
      if (!IsKeyChar(static_cast<Byte>(c)) && c != '.') return false;
      name += Lower(static_cast<Byte>(c));
    }
    // "[Core.Foo]" gives section "core" and subsection "foo", while "[Core "Foo"]" keeps the
    // capital F, as Quoted adds the bytes unchanged.
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) {
      subsection = name.substr(dot + 1);
      name.resize(dot);
    }
    return true;
  }

  bool Quoted(int c, std::optional<std::string>& subsection) {
    do {
      if (c == '\n') return false;
      c = Next();
    } while (IsSpace(static_cast<Byte>(c)));
    if (c != '"') return false;
    std::string sub;
    for (;;) {
      c = Next();
      if (c == '\n') return false;
      if (c == '"') break;
      // A backslash only makes the next character literal here: "\t" is a plain "t", unlike in
      // Value.
      if (c == '\\') {
        c = Next();
        if (c == '\n') return false;
      }
      sub += static_cast<char>(c);
    }
    if (Next() != ']') return false;
    subsection = std::move(sub);
    return true;
  }

  // After '=': quotes and escapes resolved, blanks at the ends dropped,
  // a comment after it skipped; nullopt where git refuses the line.
  std::optional<std::string> Value() {
    std::string value;
    bool quoted = false;
    bool comment = false;
    // The length to cut back to if only blanks follow, 0 while none are pending. For "a b  # c" it
    // is 1 after the first blank, 0 again at "b" and 3 after the next blank, so "a b  " is cut to
    // "a b".
    std::size_t trim = 0;
    for (;;) {
      int c = Next();
      if (c == '\n') {
        if (quoted) return std::nullopt;
        if (trim != 0) value.resize(trim);
        return value;
      }
      if (comment) continue;
      if (IsSpace(static_cast<Byte>(c)) && !quoted) {
        if (trim == 0) trim = value.size();
        if (!value.empty()) value += static_cast<char>(c);
        continue;
      }
      if (!quoted && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      trim = 0;
      if (c == '\\') {
        switch (c = Next()) {
          case '\n':
            if (eof_) return std::nullopt;
            // A backslash before a line end joins the lines: the value goes on with the next one.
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
  bool eof_ = false;
};

// git's boolean: true, yes, on, a non-zero number, or a key without a
// value; nullopt for what git would refuse.
std::optional<bool> Boolean(const std::optional<std::string>& value) {
  if (!value) return true;
  std::string v;
  for (const char c : *value) v += Lower(static_cast<Byte>(c));
  if (v == "true" || v == "yes" || v == "on") return true;
  // "key =" is false, although "key" alone is true.
  if (v == "false" || v == "no" || v == "off" || v.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow through errno and never clears it, so an old error would otherwise
  // look like one.
  errno = 0;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (end == v.c_str() || errno != 0) return std::nullopt;
  // The unit is stepped over, not multiplied in, as only zero or not matters: "2k" is true, "0g"
  // false and "2kb" refused.
  if (*end == 'k' || *end == 'm' || *end == 'g') ++end;
  if (*end != '\0') return std::nullopt;
  return n != 0;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A bare name lies in the current folder, and "/a" in the root, whose "/" must not be cut away.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  // A path that does not resolve is kept as given, so callers still have a text to compare.
  // Otherwise realpath has allocated the buffer, hence the free.
  if (real == nullptr) return path;
  std::string out = real;
  std::free(real);
  return out;
}

std::string Absolute(const std::string& path, const std::string& from) {
  if (!path.empty() && path[0] == '/') return path;
  // The root already ends in "/": ".git" from "/" must give "/.git", not "//.git". Any ".." is
  // left in for the system to resolve.
  return from == "/" ? "/" + path : from + "/" + path;
}

// A pattern ending in '/' stands for everything below.
void AddStarStarForFolder(std::string& pattern) {
  if (!pattern.empty() && pattern.back() == '/') pattern += "**";
}

// The branch HEAD names in the files backend's HEAD; "" when detached
// or not readable.
std::string Branch(const std::string& git_dir) {
  std::string head;
  if (!ReadWhole(git_dir + "/HEAD", head)) return {};
  if (!head.starts_with("ref:")) return {};
  std::size_t pos = 4;
  while (pos < head.size() && IsSpace(static_cast<Byte>(head[pos]))) ++pos;
  std::string ref = head.substr(pos);
  while (!ref.empty() && IsSpace(static_cast<Byte>(ref.back()))) ref.pop_back();
  // Other refs count as no branch. "ref: refs/heads/main" gives "main", 11 being the length of
  // "refs/heads/".
  if (!ref.starts_with("refs/heads/")) return {};
  return ref.substr(11);
}

class Reader {
 public:
  // `repo` may be null, and then no gitdir or onbranch condition holds. Only the pointer is kept,
  // so the Repository must outlive the Reader.
  explicit Reader(const Repository* repo) : repo_(repo) {}

  // Reads one level's file, if it can be read.
  void File(const std::string& path) {
    std::string text;
    if (!ReadWhole(path, text)) return;
    Parser(text).Read([&](const Item& item) { Take(item, path); });
  }

  Settings settings;
  bool worktree_config = false;
  // Set by ReadSettings around the repository's own config, and so in force for the files that one
  // includes as well; elsewhere Take ignores [extensions].
  bool in_repository_level = false;

 private:
  void Take(const Item& item, const std::string& file) {
    if (item.section == "include" && !item.subsection) {
      if (item.key == "path") Include(item.value, file);
      return;
    }
    if (item.section == "includeif" && item.subsection) {
      if (item.key == "path" && Holds(*item.subsection, file)) Include(item.value, file);
      return;
    }
    // The settings below have no subsection, so [core "x"] must not pass for [core].
    if (item.subsection) return;
    if (item.section == "core") {
      if (item.key == "excludesfile") {
        // Without a value git stops with an error; the setting stays.
        if (item.value) {
          // When "~" can't be expanded, the value from an earlier file stays.
          if (std::optional<std::string> path = ExpandHome(*item.value)) settings.excludes_file = std::move(*path);
        }
      } else if (item.key == "ignorecase") {
        if (const std::optional<bool> b = Boolean(item.value)) settings.ignore_case = *b;
      }
    } else if (item.section == "extensions" && in_repository_level) {
      if (item.key == "worktreeconfig") {
        if (const std::optional<bool> b = Boolean(item.value)) worktree_config = *b;
      } else if (item.key == "objectformat" && item.value) {
        std::string v;
        for (const char c : *item.value) v += Lower(static_cast<Byte>(c));
        settings.sha256 = v == "sha256";
      }
    }
  }

  void Include(const std::optional<std::string>& value, const std::string& from) {
    // The limit also ends a cycle: a file that includes itself once is read 11 times, at depths 0
    // to 10, and the next include is dropped.
    if (!value || depth_ >= kMostIncludeDepth) return;
    std::optional<std::string> path = ExpandHome(*value);
    if (!path || path->empty()) return;
    if ((*path)[0] != '/') {
      const std::size_t slash = from.rfind('/');
      // A relative path starts at the including file's folder: "x.inc" named in
      // "/home/u/.gitconfig" is "/home/u/x.inc".
      if (slash != std::string::npos) *path = from.substr(0, slash + 1) + *path;
    }
    ++depth_;
    File(*path);
    --depth_;
  }

  // An includeIf condition.
  bool Holds(const std::string& condition, const std::string& file) const {
    if (condition.starts_with("gitdir:")) return GitDir(condition.substr(7), file, false);
    if (condition.starts_with("gitdir/i:")) return GitDir(condition.substr(9), file, true);
    if (condition.starts_with("onbranch:")) {
      if (!repo_) return false;
      // A linked worktree has a HEAD of its own, so the branch comes from git_dir, not common_dir.
      const std::string branch = Branch(repo_->git_dir);
      if (branch.empty()) return false;
      std::string pattern = condition.substr(9);
      AddStarStarForFolder(pattern);
      return WildMatch(pattern.c_str(), branch, true, false);
    }
    // A condition of any other kind does not hold, so its file is left out.
    return false;
  }

  bool GitDir(std::string pattern, const std::string& file, bool fold) const {
    if (!repo_) return false;
    if (std::optional<std::string> expanded = ExpandHome(pattern)) pattern = std::move(*expanded);
    std::size_t prefix = 0;
    if (pattern.starts_with("./")) {
      const std::string folder = FolderOf(RealPath(file));
      pattern.replace(0, 1, folder);
      prefix = folder.size() + 1;
    } else if (pattern.empty() || pattern[0] != '/') {
      pattern.insert(0, "**/");
    }
    AddStarStarForFolder(pattern);
    // The real path first, then the path as found, as git tries both.
    for (const std::string& text : {RealPath(repo_->git_dir), repo_->git_dir}) {
      // Keeps the loop below and substr within the text.
      if (text.size() < prefix) continue;
      bool same = true;
      for (std::size_t i = 0; i < prefix && same; ++i) {
        same = fold ? Lower(static_cast<Byte>(pattern[i])) == Lower(static_cast<Byte>(text[i])) : pattern[i] == text[i];
      }
      if (same && WildMatch(pattern.c_str() + prefix, std::string_view(text).substr(prefix), true, fold)) return true;
    }
    return false;
  }

  const Repository* repo_;
  int depth_ = 0;
};

// A valid HEAD: a link into refs/, a "ref: refs/..." or an object name.
bool HeadIsValid(const std::string& git_dir) {
  const std::string path = git_dir + "/HEAD";
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    // readlink adds no zero byte, so the target is viewed by its length `n`. The link itself is
    // judged; what it points to need not exist.
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n >= 5 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("refs/");
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0) return false;
  const std::string_view head(buffer, static_cast<std::size_t>(n));
  if (head.starts_with("ref:")) {
    std::size_t pos = 4;
    while (pos < head.size() && IsSpace(static_cast<Byte>(head[pos]))) ++pos;
    return head.substr(pos).starts_with("refs/");
  }
  std::size_t hex = 0;
  while (hex < head.size() && (IsDigit(static_cast<Byte>(head[hex])) || (head[hex] >= 'a' && head[hex] <= 'f') ||
                               (head[hex] >= 'A' && head[hex] <= 'F'))) {
    ++hex;
  }
  // An object name has 40 hex digits with SHA-1 and 64 with SHA-256; both pass, and what follows
  // the digits is not looked at.
  return hex >= 40;
}

std::string FirstLine(const std::string& path) {
  std::string text;
  if (!ReadWhole(path, text)) return {};
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// git's test of a git folder.
std::optional<Repository> GitFolder(const std::string& git_dir) {
  if (!IsFolder(git_dir) || !HeadIsValid(git_dir)) return std::nullopt;
  std::string common = git_dir;
  const std::string named = FirstLine(git_dir + "/commondir");
  // A linked worktree's folder names the shared one here, often relative to itself: "../.." from
  // "/r/.git/worktrees/w" leads to "/r/.git". Without the file both folders are the same.
  if (!named.empty()) common = Absolute(named, git_dir);
  // For a folder, X_OK asks for the right to search it.
  if (access((common + "/objects").c_str(), X_OK) != 0 || access((common + "/refs").c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  return Repository{git_dir, common};
}

}  // namespace

std::optional<std::string> ExpandHome(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  const std::size_t slash = path.find('/');
  // For "~user/x" the slash is at 5, so the name is the 4 bytes from 1 and "/x" is added to the
  // home folder. "~" and "~/x" give an empty name, which means HOME.
  const std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  std::string home;
  if (user.empty()) {
    const char* h = Env("HOME");
    if (h == nullptr) return std::nullopt;
    home = h;
  } else {
    // The entry lies in storage the C library reuses, so pw_dir is copied before anything else can
    // call it again.
    const passwd* pw = getpwnam(std::string(user).c_str());
    if (pw == nullptr) return std::nullopt;
    home = pw->pw_dir;
  }
  return home + std::string(slash == std::string_view::npos ? std::string_view() : path.substr(slash));
}

// Looks in `folder` alone and does not climb to its parents. A ".git" that is a regular file leads
// on to the git folder it names, as in linked worktrees and submodules.
std::optional<Repository> FindRepository(const std::string& folder) {
  const std::string dot_git = Absolute(".git", folder);
  struct stat st;
  if (lstat(dot_git.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return GitFolder(dot_git);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  if (!ReadWhole(dot_git, text) || !text.starts_with("gitdir: ")) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The 8 bytes of "gitdir: " end in a blank, which the loop above does not strip, so substr stays
  // in range even when nothing follows.
  const std::string named = text.substr(8);
  if (named.empty()) return std::nullopt;
  return GitFolder(Absolute(named, folder));
}

std::string DefaultExcludesFile() {
  const char* xdg = Env("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset; otherwise the path would start at the root.
  if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/git/ignore";
  const char* home = Env("HOME");
  if (home != nullptr) return std::string(home) + "/.config/git/ignore";
  return {};
}

Settings ReadSettings(const Repository* repo) {
  Reader reader(repo);
  const char* no_system = Env("GIT_CONFIG_NOSYSTEM");
  // A value that Boolean refuses counts as false, so the system file is still read.
  if (no_system == nullptr || !Boolean(std::string(no_system)).value_or(false)) {
    const char* system = Env("GIT_CONFIG_SYSTEM");
    reader.File(system != nullptr ? system : "/etc/gitconfig");
  }
  // When set, it replaces both per-user files, not just one of them.
  if (const char* global = Env("GIT_CONFIG_GLOBAL")) {
    reader.File(global);
  } else {
    const char* xdg = Env("XDG_CONFIG_HOME");
    const char* home = Env("HOME");
    if (xdg != nullptr && *xdg != '\0') {
      reader.File(std::string(xdg) + "/git/config");
    } else if (home != nullptr) {
      reader.File(std::string(home) + "/.config/git/config");
    }
    // Read after the XDG file, so ~/.gitconfig wins where both give a setting.
    if (home != nullptr) reader.File(std::string(home) + "/.gitconfig");
  }
  if (repo) {
    reader.in_repository_level = true;
    reader.File(repo->common_dir + "/config");
    reader.in_repository_level = false;
    // Known only once the shared config has been read, so this file must come after it; being
    // last, it overrides all the others.
    if (reader.worktree_config) reader.File(repo->git_dir + "/config.worktree");
  }
  return reader.settings;
}

}  // namespace verlamo::git
