#include "listing/git_ignore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace verlamo {
namespace {

using testutil::MakeDir;
using testutil::MakeFile;
using testutil::TempDir;

// Runs git in `dir` with `input` on its standard input; returns what it
// wrote on its standard output. Exit status 0 and 1 (check-ignore's "none
// ignored") count as success.
std::string Git(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "") {
  int in[2];
  if (pipe(in) != 0) throw std::runtime_error("pipe");
  FILE* out = tmpfile();
  if (out == nullptr) throw std::runtime_error("tmpfile");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(fileno(out), 1);
    close(in[0]);
    close(in[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    std::vector<std::string> all = {"git", "-c", "safe.directory=*", "-c", "init.defaultBranch=main"};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("git", argv.data());
    _exit(127);
  }
  close(in[0]);
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = write(in[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(in[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string text;
  rewind(out);
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  fclose(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    throw std::runtime_error("git " + args.front() + " in " + dir + " failed with status " + std::to_string(status));
  }
  return text;
}

void GitInit(const std::string& dir) { Git(dir, {"init", "-q", "."}); }

// Replaces the file's content (git init writes an info/exclude of comments).
void Rewrite(const std::string& path, const std::string& content) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) throw std::runtime_error("unlink " + path);
  MakeFile(path, content);
}

// The paths (below `repo`) git says are ignored, of those asked.
std::set<std::string> GitIgnoredOf(const std::string& repo, const std::vector<std::string>& paths) {
  std::string input;
  for (const std::string& p : paths) input += p + '\0';
  const std::string out = Git(repo, {"check-ignore", "--no-index", "--stdin", "-z"}, input);
  std::set<std::string> ignored;
  for (std::size_t pos = 0; pos < out.size();) {
    const std::size_t end = out.find('\0', pos);
    ignored.insert(out.substr(pos, end - pos));
    pos = end == std::string::npos ? out.size() : end + 1;
  }
  return ignored;
}

struct Verdict {
  std::string path;  // below the walked folder
  bool ignored;
};

// A depth-first walk as the listing does it: every entry judged, ignored
// folders not entered, links never followed.
void WalkWith(GitIgnore& rules, const std::string& folder, const std::string& below, std::vector<Verdict>& out) {
  std::vector<std::string> names = testutil::ReadNames(folder);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st;
    const std::string path = folder + "/" + name;
    const bool is_folder = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const bool ignored = rules.Ignored(name, is_folder);
    out.push_back({below + name, ignored});
    if (!is_folder || ignored) continue;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    rules.EnterFolder(fd, name);
    close(fd);
    WalkWith(rules, path, below + name + "/", out);
    rules.LeaveFolder();
  }
}

std::vector<Verdict> WalkFrom(const std::string& root) {
  std::vector<Verdict> out;
  const std::unique_ptr<GitIgnore> rules = GitIgnore::ForRoot(root);
  WalkWith(*rules, root, "", out);
  return out;
}

// Checks each verdict against git check-ignore, asked in the work tree the
// entry belongs to: `repos` maps a path prefix below the walked folder
// ("" for the walked folder itself, "nested/" for a repository inside) to
// the work tree's folder and the walked folder's path below it. ".git"
// entries, which git never lists, must be ignored.
void ExpectAsGit(const std::vector<Verdict>& verdicts, const std::map<std::string, std::pair<std::string, std::string>>& repos,
                 std::size_t* ignored_count = nullptr) {
  std::map<std::string, std::vector<std::string>> asked;  // by prefix
  for (const Verdict& v : verdicts) {
    const std::string name = v.path.substr(v.path.rfind('/') + 1);
    if (name == ".git") {
      EXPECT_TRUE(v.ignored) << v.path;
      continue;
    }
    std::string best;
    bool found = false;
    for (const auto& [prefix, where] : repos) {
      if (v.path.starts_with(prefix) && v.path != prefix.substr(0, prefix.size() - 1) &&
          (!found || prefix.size() > best.size())) {
        best = prefix;
        found = true;
      }
    }
    ASSERT_TRUE(found) << "no work tree for " << v.path;
    asked[best].push_back(repos.at(best).second + v.path.substr(best.size()));
  }
  std::size_t count = 0;
  for (const auto& [prefix, paths] : asked) {
    const auto& [repo, below] = repos.at(prefix);
    const std::set<std::string> git = GitIgnoredOf(repo, paths);
    for (const Verdict& v : verdicts) {
      if (!v.path.starts_with(prefix)) continue;
      const std::string asked_as = below + v.path.substr(prefix.size());
      if (std::find(paths.begin(), paths.end(), asked_as) == paths.end()) continue;
      EXPECT_EQ(v.ignored, git.count(asked_as) == 1) << "entry " << v.path << " (git: " << asked_as << " in " << repo << ")";
      count += v.ignored;
    }
  }
  if (ignored_count != nullptr) *ignored_count = count;
}

// Makes each path below `root`: a trailing '/' makes a folder; the
// folders on the way are made too.
void MakePaths(const std::string& root, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    std::size_t pos = 0;
    while ((pos = p.find('/', pos)) != std::string::npos) {
      const std::string folder = root + "/" + p.substr(0, pos);
      struct stat st;
      if (stat(folder.c_str(), &st) != 0) MakeDir(folder);
      ++pos;
    }
    if (!p.ends_with('/')) MakeFile(root + "/" + p);
  }
}

// HOME and XDG_CONFIG_HOME in a temp folder for the case, for git and for
// the rules alike; the system configuration out of git's sight.
class GitIgnoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM", "GIT_DIR", "GIT_WORK_TREE"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v == nullptr ? std::nullopt : std::optional<std::string>(v));
    }
    home_ = dir_.path() + "/home";
    MakeDir(home_);
    MakeDir(home_ + "/.config");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    unsetenv("GIT_DIR");
    unsetenv("GIT_WORK_TREE");
    top_ = dir_.path() + "/top";
    MakeDir(top_);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  TempDir dir_;
  std::string home_;
  std::string top_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One .gitignore at the top of a fresh work tree, each entry of the tree
// judged as git judges it.
TEST_F(GitIgnoreTest, PatternsMatchAsGitDoes) {
  struct Case {
    std::string rules;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"*.o\n", {"a.o", "b.c", "d/e.o", "d/f.oo", ".o", "o"}},
      {"/a.txt\n", {"a.txt", "d/a.txt", "b/a.txt/"}},
      {"d/\n", {"d/x", "e/d", "f/d/y"}},
      {"d/*.c\n", {"d/x.c", "d/e/x.c", "e/d/x.c", "d/x.cc"}},
      {"**/foo\n", {"foo", "a/foo", "a/b/foo/z", "a/xfoo"}},
      {"foo/**\n", {"foo/a", "foo/b/c", "x/foo/a", "foox/a"}},
      {"a/**/b\n", {"a/b", "a/x/b", "a/x/y/b", "x/a/b", "a/xb"}},
      {"a**b\n", {"axxb", "ab", "a/b", "c/ab"}},
      {"x/a**b\n", {"x/axb", "x/a/b", "x/ab", "x/ba"}},
      {"x/**b\n", {"x/b", "x/ab", "x/y/b", "x/y/ab"}},
      {"**\n", {"a", "b/c"}},
      {"*/\n", {"a", "b/c", "d/e/f"}},
      {"/**/x\n", {"x", "a/x", "a/b/x", "a/xx"}},
      {"a/**/\n", {"a/b/c", "a/d", "b/a/c/d"}},
      {"a/b/\n", {"a/b/c", "x/a/b/c", "a/c"}},
      {"*/b\n", {"a/b", "a/c/b", "b", "c/b/"}},
      {"\\#x\n\\!y\n#z\n", {"#x", "!y", "#z", "x"}},
      {"trail  \n", {"trail", "trail  ", "trail "}},
      {"trail\\ \n", {"trail ", "trail"}},
      {"sp\\ \\  \n", {"sp  ", "sp ", "sp"}},
      {"foo\\\n", {"foo", "foo\\"}},
      {"\\*\n", {"*", "a"}},
      {"star\\*name\n", {"star*name", "starXname"}},
      {"[a-c]?.txt\n", {"a1.txt", "d1.txt", "b.txt", "c-.txt"}},
      {"[!a]*\n", {"a", "b", "ab", "ba"}},
      {"[^a]x\n", {"ax", "bx"}},
      {"[]]x\n[!]]y\n", {"]x", "ax", "]y", "ay"}},
      {"[[:digit:]]*\n[[:upper:]][[:punct:]]\n", {"1a", "a1", "A-", "Ab", "a-"}},
      {"[[:bogus:]]\n[a\n", {"b", "a", "[a"}},
      {"[[:alpha:]\n", {"a", "[", "[:alpha:"}},
      {"*.[ch]\n", {"a.c", "a.h", "a.o", "a.ch"}},
      {"[a-]x\n[\\]]y\n", {"ax", "-x", "bx", "]y", "\\y"}},
      {"*.log\n!keep.log\n", {"a.log", "keep.log", "d/keep.log", "d/b.log"}},
      {"!keep.log\n*.log\n", {"a.log", "keep.log"}},
      {"dir/*\n!dir/keep\n", {"dir/keep", "dir/other", "dir/sub/keep"}},
      {"dir/\n!dir/keep\n", {"dir/keep", "dir/other"}},
      {"*\n!*/\n!*.txt\n", {"a.txt", "b.c", "d/e.txt", "d/f.c"}},
      {"q/d?e\nx?y\n", {"q/dxe", "q/d/e", "xzy", "xy"}},
      {"\xEF\xBB\xBF" "bom\n", {"bom", "x"}},
      {"crlf\r\n  lead\n", {"crlf", "crlf\r", "  lead", "lead"}},
      {"\n\n   \n!\n/\n", {"a", "b/c"}},
      {"doc/*.tmp\n", {"doc/a.tmp", "doc/sub/b.tmp", "x/doc/a.tmp"}},
      {"last", {"last", "lastx"}},
  };
  std::size_t ignored_total = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("rules: " + c.rules);
    const std::string root = top_ + "/case" + std::to_string(i);
    MakeDir(root);
    GitInit(root);
    MakeFile(root + "/.gitignore", c.rules);
    MakePaths(root, c.paths);
    std::size_t ignored = 0;
    ExpectAsGit(WalkFrom(root), {{"", {root, ""}}}, &ignored);
    ignored_total += ignored;
  }
  // The table must show both answers, not agree with git on "no" alone.
  EXPECT_GT(ignored_total, cases.size());
}

// A work tree with rules at several depths, info/exclude, the global
// excludes file, a nested repository, one with its .git elsewhere, an
// ignored one, and a .gitignore that is a link: every entry of the walk as
// git check-ignore has it, from the top and from a folder below it.
TEST_F(GitIgnoreTest, WorkTreeIsJudgedAsGitDoes) {
  GitInit(top_);
  MakeFile(top_ + "/.gitignore",
           "# the top's rules\n*.log\n!keep.log\n/anchored.txt\nbuild/\ndoc/*.tmp\n**/cache\ndeep/**/x.bin\n*.md\n"
           "ignored-nested/\nlinkdir/\n!top.g\n");
  Rewrite(top_ + "/.git/info/exclude", "from-info\n!back.g\n");
  MakeDir(home_ + "/.config/git");
  MakeFile(home_ + "/.config/git/ignore", "*.g\n");
  MakePaths(top_, {"anchored.txt", "keep.log", "other.log", "build/out", "doc/a.tmp", "doc/sub/b.tmp", "x/cache/f",
                   "cache", "deep/x.bin", "deep/p/q/x.bin", "deepx.bin", "readme.md", "x.g", "top.g", "back.g",
                   "from-info", "plain"});
  MakePaths(top_, {"sub/anchored.txt", "sub/other.log", "sub/a.log", "sub/build", "sub/local.txt", "sub/x.a",
                   "sub/x.keep", "sub/from-info", "sub/deeper/other.log", "sub/deeper/x.md", "sub/deeper/y.md",
                   "sub/deeper/local.txt", "sub/deeper/x.b", "sub/deeper/m.c", "sub/deeper/n/m.c"});
  MakeFile(top_ + "/sub/.gitignore", "!other.log\n/local.txt\nx.*\n!x.keep\n");
  MakeFile(top_ + "/sub/deeper/.gitignore", "!x.md\n/*.c\n");
  // A link: git reads no .gitignore through one, and a link to a folder is
  // no folder to "name/" rules.
  MakeFile(top_ + "/linked-rules", "*.z\n");
  MakePaths(top_, {"linked/a.z", "linked/b"});
  testutil::MakeLink("../linked-rules", top_ + "/linked/.gitignore");
  testutil::MakeLink("sub", top_ + "/linkdir");
  // A nested repository: its own rules only, the global file among them.
  MakeDir(top_ + "/nested");
  GitInit(top_ + "/nested");
  MakeFile(top_ + "/nested/.gitignore", "*.txt\n");
  Rewrite(top_ + "/nested/.git/info/exclude", "nested-info\n");
  MakePaths(top_, {"nested/a.txt", "nested/a.log", "nested/n.g", "nested/readme.md", "nested/sub/b.txt",
                   "nested/sub/c.log", "nested/nested-info", "nested/from-info"});
  // One whose .git is a file naming its folder elsewhere.
  const std::string store = dir_.path() + "/store";
  Git(top_, {"init", "-q", "--separate-git-dir=" + store, "sep"});
  Rewrite(store + "/info/exclude", "sep-info\n");
  MakePaths(top_, {"sep/sep-info", "sep/from-info", "sep/a.log"});
  // One the top's rules leave out: never entered.
  MakeDir(top_ + "/ignored-nested");
  GitInit(top_ + "/ignored-nested");
  MakeFile(top_ + "/ignored-nested/kept");

  const std::map<std::string, std::pair<std::string, std::string>> repos = {
      {"", {top_, ""}}, {"nested/", {top_ + "/nested", ""}}, {"sep/", {top_ + "/sep", ""}}};
  const std::vector<Verdict> verdicts = WalkFrom(top_);
  std::size_t ignored = 0;
  ExpectAsGit(verdicts, repos, &ignored);
  EXPECT_GT(ignored, 15u);
  for (const char* never : {"ignored-nested/kept", "build/out", "nested/.git/config", "sep/.git"}) {
    const bool walked = std::any_of(verdicts.begin(), verdicts.end(), [&](const Verdict& v) {
      return v.path == never && !v.ignored;
    });
    EXPECT_FALSE(walked) << never;
  }

  // From a folder below the top: the rules above it apply, paths as git
  // sees them from the top.
  SCOPED_TRACE("walked from sub/deeper");
  ExpectAsGit(WalkFrom(top_ + "/sub/deeper"), {{"", {top_, "sub/deeper/"}}});
}

}  // namespace
}  // namespace verlamo
