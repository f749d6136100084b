#include "listing/rules/git_ignore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
// entries, which git never lists, must be ignored (and are not counted
// in `ignored_count`).
void ExpectAsGit(const std::vector<Verdict>& verdicts,
                 const std::map<std::string, std::pair<std::string, std::string>>& repos,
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
      EXPECT_EQ(v.ignored, git.count(asked_as) == 1)
          << "entry " << v.path << " (git: " << asked_as << " in " << repo << ")";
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
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_GLOBAL",
                             "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v == nullptr ? std::nullopt : std::optional<std::string>(v));
    }
    home_ = dir_.path() + "/home";
    MakeDir(home_);
    MakeDir(home_ + "/.config");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    for (const char* name : {"GIT_CONFIG_SYSTEM", "GIT_CONFIG_GLOBAL", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"})
      unsetenv(name);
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
// judged as git judges it; again with core.ignoreCase true, every path
// then made in upper case too (this file system minds case; git's rules
// do not then, with its own quirks: "[A]" and "\\A" match nothing).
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
      {"\xEF\xBB\xBF"
       "bom\n",
       {"bom", "x"}},
      {"crlf\r\n  lead\n", {"crlf", "crlf\r", "  lead", "lead"}},
      {"\n\n   \n!\n/\n", {"a", "b/c"}},
      {"doc/*.tmp\n", {"doc/a.tmp", "doc/sub/b.tmp", "x/doc/a.tmp"}},
      {"last", {"last", "lastx"}},
      {"[A-Z]x\n[A]y\n\\Bz\nC\n[[:upper:]]u\n[[:lower:]]l\n*.TXT\n",
       {"ax", "ay", "bz", "Bz", "c", "au", "al", "a.txt"}},
      {"/Anchored\nDir/\nsub/*.Md\n!KEEP.md\n", {"anchored", "x/anchored", "dir/f", "sub/a.md", "sub/keep.md"}},
  };
  for (const bool fold : {false, true}) {
    std::size_t ignored_total = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE("rules: " + c.rules);
      SCOPED_TRACE(fold ? "core.ignoreCase true" : "case minded");
      const std::string root = top_ + (fold ? "/fold" : "/case") + std::to_string(i);
      MakeDir(root);
      GitInit(root);
      MakeFile(root + "/.gitignore", c.rules);
      MakePaths(root, c.paths);
      if (fold) {
        Git(root, {"config", "core.ignoreCase", "true"});
        std::vector<std::string> upper;
        for (std::string p : c.paths) {
          for (char& ch : p) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          if (std::find(c.paths.begin(), c.paths.end(), p) == c.paths.end() &&
              std::find(upper.begin(), upper.end(), p) == upper.end())
            upper.push_back(p);
        }
        MakePaths(root, upper);
      }
      std::size_t ignored = 0;
      ExpectAsGit(WalkFrom(root), {{"", {root, ""}}}, &ignored);
      ignored_total += ignored;
    }
    // The table must show both answers, not agree with git on "no" alone.
    EXPECT_GT(ignored_total, cases.size());
  }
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
  MakePaths(top_,
            {"anchored.txt", "keep.log", "other.log", "build/out", "doc/a.tmp", "doc/sub/b.tmp", "x/cache/f", "cache",
             "deep/x.bin", "deep/p/q/x.bin", "deepx.bin", "readme.md", "x.g", "top.g", "back.g", "from-info", "plain"});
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
    const bool walked =
        std::any_of(verdicts.begin(), verdicts.end(), [&](const Verdict& v) { return v.path == never && !v.ignored; });
    EXPECT_FALSE(walked) << never;
  }

  // From a folder below the top: the rules above it apply, paths as git
  // sees them from the top.
  SCOPED_TRACE("walked from sub/deeper");
  ExpectAsGit(WalkFrom(top_ + "/sub/deeper"), {{"", {top_, "sub/deeper/"}}});
}

// core.excludesFile: ~/.gitconfig read after $XDG_CONFIG_HOME/git/config,
// quotes, comments, "~/" and subsections as git reads them; the default
// file unused once the key is set.
TEST_F(GitIgnoreTest, ExcludesFileIsTheOneGitConfigNames) {
  const std::string xdg = dir_.path() + "/xdg";
  MakeDir(xdg);
  MakeDir(xdg + "/git");
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  MakeFile(xdg + "/git/ignore", "from-default\n");
  MakeFile(xdg + "/git/config", "[core]\n\texcludesFile = " + dir_.path() + "/xdg-named\n");
  MakeFile(dir_.path() + "/xdg-named", "from-xdg-config\n");
  MakeFile(home_ + "/.gitconfig",
           "# user settings\n[user]\n\tname = Someone\n[core \"sub\"]\n\texcludesFile = /nowhere\n"
           "[Core] ExcludesFile = \"~/my ignore\" ; the shared one\n[other]\n\texcludesFile = /nowhere\n");
  MakeFile(home_ + "/my ignore", "from-home\n*.bak\n");
  GitInit(top_);
  MakePaths(top_, {"from-default", "from-xdg-config", "from-home", "a.bak", "d/b.bak", "plain"});
  std::size_t ignored = 0;
  ExpectAsGit(WalkFrom(top_), {{"", {top_, ""}}}, &ignored);
  EXPECT_EQ(ignored, 3u);  // from-home and the two .bak files: the file named last wins

  // With the key nowhere, the default file in XDG_CONFIG_HOME.
  Rewrite(home_ + "/.gitconfig", "[user]\n\tname = Someone\n");
  Rewrite(xdg + "/git/config", "");
  ExpectAsGit(WalkFrom(top_), {{"", {top_, ""}}}, &ignored);
  EXPECT_EQ(ignored, 1u);
}

// Outside any work tree nothing is ignored but ".git"; a repository found
// below starts its own rules.
TEST_F(GitIgnoreTest, OutsideAWorkTreeOnlyNestedRepositoriesHaveRules) {
  const std::string plain = dir_.path() + "/plain";
  MakeDir(plain);
  try {
    Git(plain, {"rev-parse", "--show-toplevel"});
    GTEST_SKIP() << "the temp folder " << plain << " lies in a git work tree";
  } catch (const std::runtime_error&) {
    // Not in a work tree: the case can be made.
  }
  MakeFile(plain + "/.gitignore", "*\n");  // no work tree: no rules
  MakePaths(plain, {"a.o", "d/b.o", "repo/"});
  GitInit(plain + "/repo");
  MakeFile(plain + "/repo/.gitignore", "*.o\n");
  MakePaths(plain, {"repo/c.o", "repo/c.c", "repo/e/f.o"});
  const std::unique_ptr<GitIgnore> rules = GitIgnore::ForRoot(plain);
  EXPECT_FALSE(rules->InWorkTree());
  std::vector<Verdict> outside;
  std::vector<Verdict> inside;
  for (const Verdict& v : WalkFrom(plain)) (v.path.starts_with("repo/") ? inside : outside).push_back(v);
  for (const Verdict& v : outside) EXPECT_FALSE(v.ignored) << v.path;
  EXPECT_EQ(outside.size(), 5u);  // .gitignore, a.o, d, d/b.o, repo
  std::size_t ignored = 0;
  ExpectAsGit(inside, {{"repo/", {plain + "/repo", ""}}}, &ignored);
  EXPECT_EQ(ignored, 2u);  // repo/c.o, repo/e/f.o
}

// A linked work tree's .git is a file; its info/exclude is the main
// repository's.
TEST_F(GitIgnoreTest, LinkedWorkTreeReadsTheCommonInfoExclude) {
  GitInit(top_);
  Git(top_, {"-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "--allow-empty", "-m", "start"});
  const std::string linked = dir_.path() + "/linked";
  Git(top_, {"worktree", "add", "-q", linked});
  Rewrite(top_ + "/.git/info/exclude", "from-info\n");
  MakePaths(linked, {"from-info", "d/from-info", "other"});
  std::size_t ignored = 0;
  ExpectAsGit(WalkFrom(linked), {{"", {linked, ""}}}, &ignored);
  EXPECT_EQ(ignored, 2u);  // both from-info
}

// A .gitignore that cannot be read is skipped as git skips it; the rules
// around it still apply.
TEST_F(GitIgnoreTest, UnreadableGitignoreIsSkipped) {
  GitInit(top_);
  MakeFile(top_ + "/.gitignore", "*.a\n");
  MakePaths(top_, {"sub/x.a", "sub/x.b", "sub/ok/y.c", "sub/ok/y.b"});
  MakeFile(top_ + "/sub/.gitignore", "*.b\n");
  MakeFile(top_ + "/sub/ok/.gitignore", "*.c\n");
  if (chmod((top_ + "/sub/.gitignore").c_str(), 0) != 0) FAIL() << "chmod";
  const testutil::ChildResult child = testutil::RunInChild(testutil::RunAs::kUnprivileged, [&] {
    const int fd = open((top_ + "/sub/.gitignore").c_str(), O_RDONLY);
    if (fd >= 0) {
      close(fd);
      throw std::runtime_error("the .gitignore of mode 0 could be read");
    }
    std::vector<std::string> lines;
    const std::vector<Verdict> verdicts = WalkFrom(top_);
    std::vector<std::string> paths;
    for (const Verdict& v : verdicts) {
      if (!v.path.ends_with(".git")) paths.push_back(v.path);
    }
    const std::set<std::string> git = GitIgnoredOf(top_, paths);
    for (const Verdict& v : verdicts) {
      if (v.path.ends_with(".git")) continue;
      lines.push_back(v.path + (v.ignored ? " ignored" : " kept") +
                      (git.count(v.path) ? " / git: ignored" : " / git: kept"));
    }
    return testutil::PackLines(lines);
  });
  ASSERT_TRUE(child.ok) << child.output;
  const std::vector<std::string> lines = testutil::UnpackLines(child.output);
  for (const std::string& line : lines) {
    const bool ours = line.find(" ignored /") != std::string::npos;
    const bool git = line.ends_with("git: ignored");
    EXPECT_EQ(ours, git) << line;
  }
  const std::vector<std::string> expected = {".gitignore kept / git: kept",
                                             "sub kept / git: kept",
                                             "sub/.gitignore kept / git: kept",
                                             "sub/ok kept / git: kept",
                                             "sub/ok/.gitignore kept / git: kept",
                                             "sub/ok/y.b kept / git: kept",
                                             "sub/ok/y.c ignored / git: ignored",
                                             "sub/x.a ignored / git: ignored",
                                             "sub/x.b kept / git: kept"};
  EXPECT_EQ(lines, expected);
}

// ---------------------------------------------------------------------------
// What git shows: `git ls-files --cached --others --exclude-standard`.

const std::vector<std::string> kCommit = {"-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> SplitZero(const std::string& out) {
  std::vector<std::string> items;
  for (std::size_t pos = 0; pos < out.size();) {
    const std::size_t end = out.find('\0', pos);
    items.push_back(out.substr(pos, end - pos));
    pos = end == std::string::npos ? out.size() : end + 1;
  }
  return items;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The files git shows in the work tree at `repo` that are there, with
// `prefix` before each, a nested repository's ("sub/") too, as its own
// git shows them.
void GitShows(const std::string& repo, const std::string& prefix, std::set<std::string>& files) {
  for (const std::string& p : SplitZero(Git(repo, {"ls-files", "--cached", "--others", "--exclude-standard", "-z"}))) {
    if (p.ends_with('/')) {
      GitShows(repo + "/" + p.substr(0, p.size() - 1), prefix + p, files);
    } else if (Exists(repo + "/" + p) && !IsFolder(repo + "/" + p)) {
      files.insert(prefix + p);
    }
  }
}

struct Shown {
  std::set<std::string> files;
  std::set<std::string> folders;
};

Shown ShownOf(const std::vector<Verdict>& verdicts, const std::string& root) {
  Shown shown;
  for (const Verdict& v : verdicts) {
    if (v.ignored) continue;
    (IsFolder(root + "/" + v.path) ? shown.folders : shown.files).insert(v.path);
  }
  return shown;
}

// The walk from `root` (`below` the top of the work tree at `top`) shows
// the files git shows there and the folders that hold them; a folder
// with none may show too (it is not ignored), but never one git leaves
// out (it is checked against check-ignore elsewhere).
void ExpectGitsFiles(const std::string& top, const std::string& below) {
  const std::string root = below.empty() ? top : top + "/" + below;
  std::set<std::string> git_files;
  GitShows(top, "", git_files);
  std::set<std::string> expected_files;
  std::set<std::string> holding;
  for (const std::string& f : git_files) {
    if (!below.empty() && !f.starts_with(below + "/")) continue;
    const std::string path = below.empty() ? f : f.substr(below.size() + 1);
    expected_files.insert(path);
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      holding.insert(path.substr(0, slash));
  }
  const Shown shown = ShownOf(WalkFrom(root), root);
  EXPECT_EQ(shown.files, expected_files);
  for (const std::string& f : holding) EXPECT_EQ(shown.folders.count(f), 1u) << "folder not shown: " << f;
}

// Tracked files under rules that ignore them, a folder the rules ignore
// with tracked paths in it (walked for those alone), an untracked file in
// it that a deeper rule takes back in (git still ignores it), and a
// nested repository with its own index. Every way git writes its index.
TEST_F(GitIgnoreTest, TrackedPathsAreNeverIgnored) {
  struct Case {
    std::string name;
    std::vector<std::string> init;  // after "init -q"
    // Run once the fixture is committed; then checks the index is of the kind.
    std::function<void(const std::string& repo)> make;
  };
  const auto version_of = [](const std::string& repo) {
    std::string index;
    std::FILE* f = std::fopen((repo + "/.git/index").c_str(), "rb");
    if (f == nullptr) return -1;
    unsigned char head[8];
    const bool ok = std::fread(head, 1, 8, f) == 8;
    std::fclose(f);
    return ok ? head[7] : -1;
  };
  const std::vector<Case> cases = {
      {"version 2", {}, [&](const std::string& repo) { EXPECT_EQ(version_of(repo), 2); }},
      {"version 3",
       {},
       [&](const std::string& repo) {
         // An extended flag makes git write version 3.
         MakeFile(repo + "/later.gen");
         Git(repo, {"add", "-f", "-N", "later.gen"});
         EXPECT_EQ(version_of(repo), 3);
       }},
      {"version 4",
       {},
       [&](const std::string& repo) {
         Git(repo, {"update-index", "--index-version", "4"});
         EXPECT_EQ(version_of(repo), 4);
       }},
      {"split",
       {},
       [&](const std::string& repo) {
         Git(repo, {"config", "splitIndex.maxPercentChange", "100"});
         Git(repo, {"update-index", "--split-index"});
         // The split part deletes one, replaces one, adds one.
         Git(repo, {"rm", "-q", "--cached", "old.gen"});
         Rewrite(repo + "/Cargo.lock", "changed\n");
         Git(repo, {"add", "-f", "Cargo.lock"});
         MakePaths(repo, {"node_modules/late/new.js"});
         Git(repo, {"add", "-f", "node_modules/late/new.js"});
         bool shared = false;
         for (const std::string& name : testutil::ReadNames(repo + "/.git"))
           shared = shared || name.starts_with("sharedindex.");
         EXPECT_TRUE(shared);
       }},
      {"split, version 4",
       {},
       [&](const std::string& repo) {
         Git(repo, {"config", "splitIndex.maxPercentChange", "100"});
         Git(repo, {"-c", "index.version=4", "update-index", "--index-version", "4", "--split-index"});
         Git(repo, {"rm", "-q", "--cached", "old.gen"});
         MakePaths(repo, {"node_modules/late/new.js"});
         Git(repo, {"add", "-f", "node_modules/late/new.js"});
         EXPECT_EQ(version_of(repo), 4);
       }},
      {"sparse",
       {},
       [&](const std::string& repo) {
         Git(repo, {"sparse-checkout", "init", "--cone", "--sparse-index"});
         Git(repo, {"sparse-checkout", "set", "node_modules"});
         // vendor/ and ign/ are one entry each in the index now, their
         // tracked files gone from the work tree; what is found there is
         // untracked, and the rules decide.
         const std::string sparse = Git(repo, {"ls-files", "--sparse"});
         EXPECT_NE(sparse.find("vendor/\n"), std::string::npos) << sparse;
         EXPECT_NE(sparse.find("ign/\n"), std::string::npos) << sparse;
         MakePaths(repo, {"vendor/build.gen", "vendor/notes.txt", "ign/untracked.txt", "ign/deep/u.txt"});
       }},
      {"sha256", {"--object-format=sha256"}, [&](const std::string& repo) { EXPECT_EQ(version_of(repo), 2); }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string repo = top_ + "/case" + std::to_string(i);
    MakeDir(repo);
    Git(repo, With({"init", "-q"}, c.init));
    MakeFile(repo + "/.gitignore", "/Cargo.lock\nnode_modules\n*.gen\nign/\n");
    MakePaths(repo, {"Cargo.lock", "node_modules/x/index.js", "node_modules/x/extra.js", "node_modules/y/z.js",
                     "keep.gen", "old.gen", "other.gen", "plain.txt", "ign/tracked.txt", "ign/deep/t.txt",
                     "ign/untracked.txt", "ign/deep/u.txt", "ign/empty/", "vendor/lib.gen", "vendor/lib.c",
                     "nested/a.gen", "nested/b.gen", "nested/c.txt"});
    MakeFile(repo + "/ign/.gitignore", "!untracked.txt\n");
    Git(repo + "/nested", {"init", "-q"});
    MakeFile(repo + "/nested/.gitignore", "*.gen\n");
    Git(repo + "/nested", {"add", "-f", "a.gen", ".gitignore"});
    Git(repo, {"add", ".gitignore", "plain.txt", "vendor/lib.c"});
    Git(repo, {"add", "-f", "Cargo.lock", "node_modules/x/index.js", "keep.gen", "old.gen", "ign/tracked.txt",
               "ign/deep/t.txt", "vendor/lib.gen"});
    Git(repo, With(kCommit, {"-m", "start"}));
    c.make(repo);
    ExpectGitsFiles(repo, "");
    // From a folder the rules ignore: its tracked paths alone.
    ExpectGitsFiles(repo, "ign");
    ExpectGitsFiles(repo, "node_modules/x");
  }
}

// core.excludesFile as git finds it: every level, includes, conditions.
TEST_F(GitIgnoreTest, ExcludesFileAsGitConfigSaysIt) {
  GitInit(top_);
  Git(top_, With(kCommit, {"--allow-empty", "-m", "start"}));
  const std::string top_config = top_ + "/.git/config";
  std::string base_config;
  {
    std::FILE* f = std::fopen(top_config.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) base_config.append(buffer, n);
    std::fclose(f);
  }
  // Each excludes file ignores the one file named for it.
  const std::string files = dir_.path() + "/files";
  MakeDir(files);
  const std::vector<std::string> names = {"system",   "global", "included", "conditional", "repository",
                                          "worktree", "xdg",    "default",  "home",        "branch"};
  for (const std::string& n : names) MakeFile(files + "/" + n, "from-" + n + "\n");
  MakeDir(home_ + "/.config/git");
  MakeFile(home_ + "/.config/git/ignore", "from-default\n");
  for (const std::string& n : names) MakeFile(top_ + "/from-" + n);
  MakePaths(top_, {"d/from-included"});

  struct Case {
    std::string name;
    std::map<std::string, std::string> env;      // "" unsets
    std::map<std::string, std::string> written;  // path -> content
    std::string repository;                      // added to .git/config
    std::set<std::string> ignored;               // below top_
  };
  const std::string g = dir_.path() + "/g";
  MakeDir(g);
  MakeDir(g + "/inc");
  const std::vector<Case> cases = {
      {"system",
       {{"GIT_CONFIG_NOSYSTEM", ""}, {"GIT_CONFIG_SYSTEM", g + "/system"}},
       {{g + "/system", "[core]\n\texcludesFile = " + files + "/system\n"}},
       "",
       {"from-system"}},
      {"system turned off",
       {{"GIT_CONFIG_NOSYSTEM", "true"}, {"GIT_CONFIG_SYSTEM", g + "/system"}},
       {{g + "/system", "[core]\n\texcludesFile = " + files + "/system\n"}},
       "",
       {"from-default"}},
      {"GIT_CONFIG_GLOBAL with a relative include",
       {{"GIT_CONFIG_GLOBAL", g + "/global"}},
       {{g + "/global", "[core]\n\texcludesFile = " + files + "/global\n[include]\n\tpath = inc/more\n"},
        {g + "/inc/more", "[core]\n\texcludesFile = " + files + "/included\n"},
        {home_ + "/.gitconfig", "[core]\n\texcludesFile = " + files + "/home\n"}},
       "",
       {"from-included", "d/from-included"}},
      {"GIT_CONFIG_GLOBAL of /dev/null",
       {{"GIT_CONFIG_GLOBAL", "/dev/null"}},
       {{home_ + "/.gitconfig", "[core]\n\texcludesFile = " + files + "/home\n"}},
       "",
       {"from-default"}},
      {"~/.gitconfig after the XDG file, ~/ expanded",
       {},
       {{home_ + "/.config/git/config", "[core]\n\texcludesFile = " + files + "/xdg\n"},
        {home_ + "/.gitconfig", "[core]\n\texcludesFile = ~/../files/home\n"}},
       "",
       {"from-home"}},
      {"includeIf gitdir",
       {{"GIT_CONFIG_GLOBAL", g + "/global"}},
       {{g + "/global", "[includeIf \"gitdir:" + top_ + "/\"]\n\tpath = " + g +
                            "/inc/cond\n"
                            "[includeIf \"gitdir:/elsewhere/\"]\n\tpath = " +
                            g + "/inc/more\n"},
        {g + "/inc/cond", "[core]\n\texcludesFile = " + files + "/conditional\n"},
        {g + "/inc/more", "[core]\n\texcludesFile = " + files + "/included\n"}},
       "",
       {"from-conditional"}},
      {"includeIf gitdir/i, a relative pattern",
       {{"GIT_CONFIG_GLOBAL", g + "/global"}},
       {{g + "/global", "[includeIf \"gitdir/i:TOP/.GIT\"]\n\tpath = inc/cond\n"},
        {g + "/inc/cond", "[core]\n\texcludesFile = " + files + "/conditional\n"}},
       "",
       {"from-conditional"}},
      {"includeIf onbranch",
       {{"GIT_CONFIG_GLOBAL", g + "/global"}},
       {{g + "/global",
         "[includeIf \"onbranch:ma*\"]\n\tpath = inc/cond\n"
         "[includeIf \"onbranch:other\"]\n\tpath = inc/more\n"},
        {g + "/inc/cond", "[core]\n\texcludesFile = " + files + "/branch\n"},
        {g + "/inc/more", "[core]\n\texcludesFile = " + files + "/included\n"}},
       "",
       {"from-branch"}},
      // A relative one is taken from the work tree's top, where git runs.
      {"the repository's own, over the global",
       {{"GIT_CONFIG_GLOBAL", g + "/global"}},
       {{g + "/global", "[core]\n\texcludesFile = " + files + "/global\n"}},
       "[core]\n\texcludesFile = ../files/repository\n",
       {"from-repository"}},
      {"the worktree level",
       {},
       {{top_ + "/.git/config.worktree", "[core]\n\texcludesFile = " + files + "/worktree\n"}},
       "[core]\n\texcludesFile = " + files + "/repository\n[extensions]\n\tworktreeConfig = true\n",
       {"from-worktree"}},
      {"config.worktree unread without the extension",
       {},
       {{top_ + "/.git/config.worktree", "[core]\n\texcludesFile = " + files + "/worktree\n"}},
       "[core]\n\texcludesFile = " + files + "/repository\n",
       {"from-repository"}},
      {"quotes, an escape, a continued line, comments, the old subsection form",
       {},
       {{home_ + "/.gitconfig",
         "[core.sub]\n\texcludesFile = /nowhere\n[core]  ; a comment\n"
         "\texcludesFile = \"" +
             files +
             "/ho\\\nme\" ; a comment\n"
             "[other \"x\\\"y\"]\n\texcludesFile = /nowhere\n"}},
       "",
       {"from-home"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* n : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"}) unsetenv(n);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    for (const auto& [name, value] : c.env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    for (const std::string& f : {home_ + "/.gitconfig", home_ + "/.config/git/config", top_ + "/.git/config.worktree"})
      unlink(f.c_str());
    for (const auto& [path, content] : c.written) Rewrite(path, content);
    Rewrite(top_config, base_config + c.repository);
    std::size_t ignored = 0;
    const std::vector<Verdict> verdicts = WalkFrom(top_);
    ExpectAsGit(verdicts, {{"", {top_, ""}}}, &ignored);
    std::set<std::string> ours;
    for (const Verdict& v : verdicts) {
      if (v.ignored && v.path != ".git") ours.insert(v.path);
    }
    EXPECT_EQ(ours, c.ignored);
  }
}

// git takes a ".git" for a repository only when it is one: an empty .git
// folder or a broken .git file makes none, and the rules around it go on
// (from the folder itself too). A folder chosen below one git ignores
// shows nothing below it but what git tracks.
TEST_F(GitIgnoreTest, NoRepositoryWhereGitSeesNone) {
  GitInit(top_);
  MakeFile(top_ + "/.gitignore", "*.o\nign/\n");
  MakePaths(top_, {"empty/.git/", "empty/a.o", "empty/b.c", "broken/x.o", "broken/y.txt", "gone/z.o", "gone/w.txt",
                   "ign/sub/a.txt", "ign/sub/deeper/b.txt", "ign/kept.txt", "plain.o", "plain.c"});
  MakeFile(top_ + "/empty/.gitignore", "*.c\n");
  MakeFile(top_ + "/broken/.git", "not a gitdir line\n");
  MakeFile(top_ + "/gone/.git", "gitdir: " + dir_.path() + "/nowhere\n");
  Git(top_, {"add", "-f", ".gitignore", "ign/kept.txt"});
  for (const std::string below : {"", "empty", "broken", "gone", "ign", "ign/sub", "ign/sub/deeper"}) {
    SCOPED_TRACE("from " + (below.empty() ? std::string("the top") : below));
    ExpectGitsFiles(top_, below);
  }
  // What those say: the rules of the top hold in each.
  std::set<std::string> git_files;
  GitShows(top_, "", git_files);
  const std::set<std::string> expected = {".gitignore", "broken/y.txt", "empty/.gitignore",
                                          "gone/w.txt", "ign/kept.txt", "plain.c"};
  EXPECT_EQ(git_files, expected);
}

// A linked work tree has an index of its own, in the main repository's
// worktrees/ folder.
TEST_F(GitIgnoreTest, LinkedWorkTreeHasItsOwnIndex) {
  GitInit(top_);
  MakeFile(top_ + "/.gitignore", "*.gen\n");
  MakePaths(top_, {"a.gen"});
  Git(top_, {"add", "-f", ".gitignore", "a.gen"});
  Git(top_, With(kCommit, {"-m", "start"}));
  const std::string linked = dir_.path() + "/linked";
  Git(top_, {"worktree", "add", "-q", "-b", "other", linked});
  MakePaths(linked, {"b.gen", "c.gen"});
  Git(linked, {"add", "-f", "b.gen"});
  MakePaths(top_, {"b.gen", "c.gen"});
  for (const std::string& tree : {top_, linked}) {
    SCOPED_TRACE(tree);
    ExpectGitsFiles(tree, "");
  }
  std::set<std::string> in_linked;
  GitShows(linked, "", in_linked);
  EXPECT_EQ(in_linked, (std::set<std::string>{".gitignore", "a.gen", "b.gen"}));
}

}  // namespace
}  // namespace verlamo
