#include "listing/rules/git_ignore.h"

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
      {"\xEF\xBB\xBF"
       "bom\n",
       {"bom", "x"}},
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

}  // namespace
}  // namespace verlamo
