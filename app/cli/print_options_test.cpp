// The options that choose what is listed, through the print form, against
// a plain walk of the fixture that applies each rule as it is told: by the
// full path, with stat(2), fnmatch(3), strcoll(3) and strverscmp(3).
#include <dirent.h>
#include <fnmatch.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/print_listing.h"
#include "base/utf8.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

using namespace testutil;

// Both streams go to memory files rather than pipes, so a listing of whatever length fits without
// a second thread to drain it. A status other than 0 or a single byte on the error stream throws,
// so the tests compare only listings that succeeded silently.
std::string PrintOf(const PrintOptions& options) {
  const int out = memfd_create("print", MFD_CLOEXEC);
  const int err = memfd_create("err", MFD_CLOEXEC);
  if (out < 0 || err < 0) throw std::runtime_error("memfd_create");
  const int status = PrintListing(options, out, err, nullptr);
  // Seeking to the end yields the length, and pread with offset 0 then reads from the start
  // without moving the file position back.
  std::string printed(static_cast<std::size_t>(lseek(out, 0, SEEK_END)), '\0');
  if (pread(out, printed.data(), printed.size(), 0) != static_cast<ssize_t>(printed.size()))
    throw std::runtime_error("pread");
  const bool quiet = lseek(err, 0, SEEK_END) == 0;
  close(out);
  close(err);
  if (status != 0 || !quiet) throw std::runtime_error("the print form failed");
  return printed;
}

// One entry before formatting. `level` is the number of tabs, 1 for the root's own entries, and
// `name` keeps the raw bytes; they are made valid UTF-8 only when the text is built.
struct Line {
  std::size_t level;
  std::string name;
  bool file;
};

// The listing as the options describe it, from nothing but the file system.
class PlainWalk {
 public:
  // stat follows a link, so `root_dev_` is the device of the folder the root leads to. It is the
  // one device that --one-file-system compares with, at whatever depth.
  PlainWalk(const std::string& root, const ListingOptions& o, bool folders_only)
      : root_(root), o_(o), folders_only_(folders_only) {
    struct stat st;
    if (stat(root.c_str(), &st) != 0) throw std::runtime_error("stat root");
    root_dev_ = st.st_dev;
  }

  // Folders-only is applied here, after the walk, and not inside it. A file that will not be
  // printed must still count for --prune: with --include *.md and --folders-only, a folder stays
  // because of its .md file although that file has no line.
  std::string Text() {
    // Device and inode of each folder on the way down to the current one. Folder pushes and pops
    // it in balance, and uses it to recognise a link that leads back up.
    std::vector<std::pair<dev_t, ino_t>> up;
    std::vector<Line> lines;
    Folder(root_, "", 1, up, lines);
    std::string text = root_ + "\n";
    for (const Line& l : lines) {
      if (folders_only_ && l.file) continue;
      text += std::string(l.level, '\t') + tk::MakeValidUtf8(l.name) + "\n";
    }
    return text;
  }

 private:
  struct Found {
    std::string name;
    struct stat st;
  };

  // The trailing slash goes first, because it says "folders only" and must not make the pattern
  // count as one with a path. "build/" becomes "build" and then matches a folder of that name at
  // whatever depth. A lone "/" is left as it is.
  static bool Match(std::string pattern, const std::string& rel, const std::string& name, bool folder) {
    if (pattern.size() > 1 && pattern.back() == '/') {
      if (!folder) return false;
      pattern.pop_back();
    }
    // With no slash left, only the entry's own name is tested, so "*.txt" works in each folder
    // alike.
    if (pattern.find('/') == std::string::npos) return fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0;
    // `rel` never starts with a slash, so a leading one in the pattern is dropped. Its effect
    // remains: "/build" is compared with the whole path, so it matches "build" but not "x/build".
    if (pattern.front() == '/') pattern.erase(0, 1);
    return fnmatch(pattern.c_str(), rel.c_str(), FNM_PATHNAME) == 0;
  }

  // The order sets the precedence: hidden names and excludes reject an entry before an include can
  // accept it. A folder passes whatever the includes are, since files that match may lie below it.
  // A rejected folder is not walked either, so all that it holds goes with it.
  bool Listed(const std::string& rel, const std::string& name, bool folder) const {
    if (o_.no_hidden && name[0] == '.') return false;
    for (const std::string& p : o_.exclude) {
      if (Match(p, rel, name, folder)) return false;
    }
    if (folder || o_.include.empty()) return true;
    for (const std::string& p : o_.include) {
      if (Match(p, rel, name, folder)) return true;
    }
    return false;
  }

  // Each key ends in a comparison of the names' bytes when all else is equal. Names within one
  // folder are distinct, so no two entries tie and std::sort, which is not stable, can give only
  // one order.
  bool Before(const Found& a, const Found& b) const {
    auto by_name = [](const Found& x, const Found& y) {
      const int c = strcoll(x.name.c_str(), y.name.c_str());
      // strcoll may return 0 for two different strings in some locales, and the byte order then
      // decides.
      return c != 0 ? c < 0 : x.name < y.name;
    };
    switch (o_.sort) {
      case SortKey::kVersion: {
        // Runs of digits compare as numbers here, so "a2.txt" comes before "a10.txt", where a
        // comparison by bytes puts "a10.txt" first.
        const int c = strverscmp(a.name.c_str(), b.name.c_str());
        return c != 0 ? c < 0 : a.name < b.name;
      }
      case SortKey::kSize:
        // Smallest first. In the fixture's real folder "a10.txt" has 7 bytes while "a2.txt" and
        // "b1.txt" have 6 each, so those two are settled by name and both come before it.
        return a.st.st_size != b.st.st_size ? a.st.st_size < b.st.st_size : by_name(a, b);
      case SortKey::kMtime:
        // Nanoseconds count only within the same second; comparing them first would put a later
        // second with a small fraction too early.
        if (a.st.st_mtim.tv_sec != b.st.st_mtim.tv_sec) return a.st.st_mtim.tv_sec < b.st.st_mtim.tv_sec;
        if (a.st.st_mtim.tv_nsec != b.st.st_mtim.tv_nsec) return a.st.st_mtim.tv_nsec < b.st.st_mtim.tv_nsec;
        return by_name(a, b);
      default:
        return by_name(a, b);
    }
  }

  // Appends the lines of the folder at `path`; true when a file is listed
  // below it (what --prune asks).
  bool Folder(const std::string& path, const std::string& rel, std::size_t level,
              std::vector<std::pair<dev_t, ino_t>>& up, std::vector<Line>& lines) {
    // A folder that cannot be opened adds no lines and reports no file. Its own line was pushed by
    // the caller and stays, unless --prune removes it.
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    struct stat self;
    if (stat(path.c_str(), &self) != 0) {
      closedir(dir);
      return false;
    }
    // Both early returns come before this push, so the pop at the end always removes this folder's
    // own entry.
    up.emplace_back(self.st_dev, self.st_ino);
    // All names are read and the folder is closed before going deeper, so a deep tree does not
    // hold one open descriptor per level. The vector keeps readdir's order, which is the listing's
    // order when no sort is asked for.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::vector<Found> files, folders;
    for (const std::string& name : names) {
      Found f{name, {}};
      // stat follows links: a link to a folder is handled as a folder, and a link whose target is
      // gone is dropped here.
      if (stat((path + "/" + name).c_str(), &f.st) != 0) continue;
      const bool folder = S_ISDIR(f.st.st_mode);
      if (!Listed(rel.empty() ? name : rel + "/" + name, name, folder)) continue;
      (folder ? folders : files).push_back(f);
    }
    if (o_.sort != SortKey::kNone) {
      // Reverse swaps the arguments instead of negating the result. A negated "less" would be true
      // for an element compared with itself, which std::sort does not allow. Files and folders are
      // sorted apart, so files still come first in reverse.
      auto before = [this](const Found& a, const Found& b) { return o_.reverse ? Before(b, a) : Before(a, b); };
      std::sort(files.begin(), files.end(), before);
      std::sort(folders.begin(), folders.end(), before);
    }
    // Only files that passed the filters count. With --include *.o, a folder that holds nothing
    // but .txt files has no file in this sense.
    bool any_file = !files.empty();
    for (const Found& f : files) lines.push_back({level, f.name, true});
    for (const Found& f : folders) {
      const std::string sub = path + "/" + f.name;
      const std::string sub_rel = rel.empty() ? f.name : rel + "/" + f.name;
      // The folder's line has to stand before those of its content, yet whether it may stay is
      // known only after the walk. So the position is kept, and cutting back to it takes the line
      // out again.
      const std::size_t at = lines.size();
      lines.push_back({level, f.name, false});
      struct stat link;
      // Four conditions must hold to go into the folder; its line is there either way. `level` is
      // that of the folder itself, so with a depth of 1 the first level is listed and not entered,
      // and 0 means no limit. lstat is needed because f.st already describes a link's target. The
      // last test refuses only a folder that is its own ancestor; one reached twice by separate
      // ways is walked both times.
      const bool walked = (o_.max_depth == 0 || level < o_.max_depth) &&
                          !(o_.no_follow && lstat(sub.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) &&
                          !(o_.one_file_system && f.st.st_dev != root_dev_) &&
                          std::find(up.begin(), up.end(), std::make_pair(f.st.st_dev, f.st.st_ino)) == up.end();
      // A folder that is not walked counts as having no file below. With --prune --max-depth 2,
      // build/sub is at level 2 and is not entered, so its line goes although deep.o lies in it.
      const bool below = walked && Folder(sub, sub_rel, level + 1, up, lines);
      if (o_.prune && !below) lines.resize(at);
      any_file = any_file || below;
    }
    up.pop_back();
    return any_file;
  }

  const std::string root_;
  const ListingOptions o_;
  const bool folders_only_;
  dev_t root_dev_;
};

// The odd-name tree and, beside it, names that order differently by bytes,
// by collation and by version, files of several sizes, and an object file
// below a build folder.
void MakeOptionsTree(const std::string& root) {
  // This must come first: the lines after it put entries into `root` and into its "real" folder
  // without making either of them.
  MakeOddNameTree(root);
  MakeDir(root + "/build");
  MakeFile(root + "/build/main.o", "1234");
  MakeFile(root + "/build/main.c", "12");
  MakeDir(root + "/build/sub");
  MakeFile(root + "/build/sub/deep.o");
  // Each file holds as many bytes as its name, so sizes differ but also tie: 7 for "a10.txt" and 6
  // for the others, the "Ä" being two bytes. The ties make the size order depend on the names as
  // well.
  for (const char* name : {"a10.txt", "a2.txt", "B1.txt", "b1.txt", "_x.txt", "Ä.txt"})
    MakeFile(root + "/real/" + name, std::string(strlen(name), 'x'));
}

// Each option set's listing of `root` that differs from the plain walk's,
// with both; empty when none does.
std::string OptionSetsThatDiffer(const std::string& root) {
  using Args = std::vector<std::string>;
  // Values are given both as a separate argument and after "=", so that both spellings pass
  // through the parser. The empty set is the plain listing, and the later sets combine options
  // whose rules act on each other, such as --prune with a filter or a depth.
  const Args sets[] = {
      {},
      {"--exclude", "*.txt"},
      {"--exclude=real"},
      {"--exclude", "build/"},     // folders only: no file of that name is there
      {"--exclude", "build/*.o"},  // a path below the chosen folder
      {"--exclude", "*/*.o"},      // * does not cross a "/": build/sub/deep.o stays
      {"--exclude", "[ab]*", "--exclude", "*[!.]?"},
      {"--exclude", "\\*x", "--exclude", "d?"},
      {"--include", "*.txt"},
      {"--include", "*.o", "--include", "a*"},
      {"--no-hidden"},
      {"--max-depth", "1"},
      {"--max-depth=3"},
      {"--no-follow"},
      {"--one-file-system"},
      {"--prune"},
      {"--prune", "--include", "*.o"},
      {"--prune", "--include", "*.md", "--folders-only"},
      {"--prune", "--max-depth", "2"},
      {"--sort", "name"},
      {"--sort=version"},
      {"--sort", "size"},
      {"--sort", "mtime", "--reverse"},
      {"--sort", "name", "--reverse", "--folders-only"},
      {"--exclude", "*.gz", "--no-hidden", "--max-depth", "4", "--sort", "name"},
      {"--include", "*.txt", "--prune", "--sort", "version", "--reverse", "--no-follow"},
  };
  std::string differ;
  for (const Args& set : sets) {
    Args args = set;
    args.insert(args.begin(), "--print");
    args.push_back(root);
    // The walk and the print form get the same parsed options, so a difference between the two
    // texts comes from the listing itself. A set that does not parse throws, and so cannot pass
    // for a match.
    const CommandLine cl = ParseCommandLine(args);
    if (cl.command != Command::kPrint) throw std::runtime_error("not a print: " + cl.error);
    const std::string expected = PlainWalk(root, cl.print.listing, cl.print.folders_only).Text();
    const std::string printed = PrintOf(cl.print);
    // Differences are gathered instead of ending the loop, so one run shows each set that fails.
    if (printed != expected)
      differ += testing::PrintToString(args) + " printed:\n" + printed + "where the plain walk has:\n" + expected;
  }
  return differ;
}

class PrintOptionsTest : public ::testing::Test {
 protected:
  // The tree is built anew for each test, so a test may add to it, as the one with the mount does,
  // without changing what another sees.
  void SetUp() override { MakeOptionsTree(root_); }

  // Must be declared before `root_`, whose initialiser calls tmp_.path(); members are initialised
  // in the order of declaration.
  TempDir tmp_;
  const std::string root_ = tmp_.path() + "/odd";
};

TEST_F(PrintOptionsTest, EachOptionSetListsWhatAPlainWalkWithItsRulesLists) {
  // Comparing with an empty string, rather than testing empty(), makes a failure print the
  // listings that differ.
  EXPECT_EQ(OptionSetsThatDiffer(root_), "");
}

// Where a file system gives no entry types (ext2 without its filetype
// feature), every entry's kind, and whether a folder is a link, comes from
// stat, by the walk itself and by the readers ahead of it.
TEST(PrintOptions, EachOptionSetListsTheSameWhereFoldersGiveNoEntryTypes) {
  // A user namespace's root may not set up a loop device.
  if (!IsRoot()) GTEST_SKIP() << "mounting a disk image needs root";
  TempDir tmp;
  const std::string image = tmp.path() + "/untyped.img", mnt = tmp.path() + "/untyped";
  MakeDir(mnt);
  const ChildResult child = RunInChild(RunAs::kPrivileged, [&] {
    // The child gets its own mount namespace first, so the mounts that follow are made there.
    // Taken in the other order, the change to private would fall on the mounts of the namespace it
    // came from.
    if (unshare(CLONE_NEWNS) != 0) throw Skip("unshare(CLONE_NEWNS) refused");
    // A new namespace still shares mount events with the old one where "/" is a shared mount.
    // Making everything below it private keeps the image's mount from showing up outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) throw Skip("making / private refused");
    // The tools may be in the sbin folders, which an ordinary PATH can lack. The assignment is put
    // before each command and applies to that command alone.
    const std::string sbin = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
    const int made = system((sbin + "mke2fs -q -F -t ext2 -O ^filetype '" + image + "' 8M >/dev/null").c_str());
    // 127 is the shell's status for a command it did not find, which skips the test. Another
    // failure of mke2fs is an error, since the tool is there and should work.
    if (WIFEXITED(made) && WEXITSTATUS(made) == 127) throw Skip("mke2fs is not installed (e2fsprogs)");
    if (made != 0) throw std::runtime_error("mke2fs failed");
    if (system((sbin + "mount -o loop '" + image + "' '" + mnt + "' 2>/dev/null").c_str()) != 0)
      throw Skip("the disk image could not be mounted: no loop device?");
    const std::string root = mnt + "/odd";
    MakeOptionsTree(root);
    // Links to a folder that is no ancestor, in a folder the readers read.
    MakeLink("../../real", root + "/build/sub/to_real");
    // With the link above, this closes a loop: build/sub/to_real leads to real, whose to_build
    // leads back to build. The walk ends there because build is already an ancestor by device and
    // inode, though the path to it is a new one.
    MakeLink("../build", root + "/real/to_build");
    DIR* dir = opendir(root.c_str());
    if (!dir) throw std::runtime_error("opendir");
    // Checks the premise before relying on it: a single entry with a type means that the listing
    // could go by readdir and that the test would not reach the case it is for.
    bool typed = false;
    while (const dirent* e = readdir(dir)) typed = typed || e->d_type != DT_UNKNOWN;
    closedir(dir);
    if (typed) throw std::runtime_error("the image gives entry types");
    std::string differ;
    for (const char* readers : {"1", "8"}) {
      // The setting goes through the environment, so it has to be in place before the listings of
      // this round start.
      setenv("VERLAMO_READERS", readers, 1);
      const std::string d = OptionSetsThatDiffer(root);
      if (!d.empty()) differ += std::string(readers) + " readers: " + d;
    }
    // A word of its own for success, so that an empty output cannot be taken for a match.
    return differ.empty() ? std::string("same") : differ;
  });
  // The skip is thrown in the child and has to be repeated here, before the check of `ok`, for the
  // test to be reported as skipped.
  if (child.skipped) GTEST_SKIP() << child.output;
  ASSERT_TRUE(child.ok) << child.output;
  EXPECT_EQ(child.output, "same");
}

// --prune holds back only what is undecided: a folder that does have a file
// below it comes out in full, and the `last` of each entry is exact.
TEST_F(PrintOptionsTest, PruneLeavesOutExactlyTheFoldersWithNoFileBelow) {
  PrintOptions options;
  options.folder = root_ + "/build";
  options.listing.prune = true;
  options.listing.include = {"*.c"};
  // The exact text shows three things: main.o is filtered out, sub has no line because deep.o does
  // not match, and the chosen folder's header stays.
  EXPECT_EQ(PrintOf(options), root_ + "/build\n\tmain.c\n");
  options.listing.include = {"*.o"};
  const std::string with_o = PrintOf(options);
  // The pattern has sub directly followed by its file one level deeper, so it fails if the
  // folder's line is lost, comes late or has something in between.
  EXPECT_NE(with_o.find("\tsub\n\t\tdeep.o\n"), std::string::npos) << with_o;
}

// A folder on another file system keeps its line but is not walked.
TEST_F(PrintOptionsTest, OneFileSystemStopsAtAMountedFolder) {
  MakeDir(root_ + "/mnt");
  const ChildResult child = RunInChild(RunAs::kPrivileged, [&] {
    if (unshare(CLONE_NEWNS) != 0) throw Skip("unshare(CLONE_NEWNS) refused");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) throw Skip("making / private refused");
    // Mounted before inside.txt is made, so the file is on the tmpfs. A file made in the folder
    // earlier would be hidden by the mount.
    if (mount("tmpfs", (root_ + "/mnt").c_str(), "tmpfs", 0, nullptr) != 0) throw Skip("mounting tmpfs refused");
    MakeFile(root_ + "/mnt/inside.txt");
    std::string seen;
    // The run without the option is the control: it shows that inside.txt can be reached, so its
    // absence in the second run is due to the option.
    for (const bool one : {false, true}) {
      PrintOptions options;
      options.folder = root_;
      options.listing.one_file_system = one;
      const std::string printed = PrintOf(options);
      // The whole text is compared with the plain walk first; the two searches below then record
      // what that common answer is, in case both are wrong alike.
      if (printed != PlainWalk(root_, options.listing, false).Text()) return "differs from the plain walk: " + printed;
      seen += printed.find("\tmnt\n") != std::string::npos ? "line " : "no line ";
      seen += printed.find("\t\tinside.txt\n") != std::string::npos ? "inside;" : "not inside;";
    }
    return seen;
  });
  if (child.skipped) GTEST_SKIP() << child.output;
  ASSERT_TRUE(child.ok) << child.output;
  EXPECT_EQ(child.output, "line inside;line not inside;");
}

// What git ignores, asked of git itself, entry by entry.
class GitOracle {
 public:
  explicit GitOracle(const std::string& root) : root_(root) {}
  std::string Text() {
    std::string text = root_ + "\n";
    Folder(root_, root_, 1, text);
    return text;
  }

 private:
  // One git process per entry, with git's status as the answer: 0 for ignored, 1 for not ignored.
  // A higher one is a failure and throws, so that a broken call is not read as "not ignored". The
  // safe.directory setting lets git work in a repository that another user owns. The paths are put
  // between single quotes, so a fixture name must not contain one.
  static bool Ignored(const std::string& repo, const std::string& path) {
    const std::string command = "git -c safe.directory='*' -C '" + repo + "' check-ignore -q -- '" + path + "'";
    const int status = system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("failed: " + command);
    return WEXITSTATUS(status) == 0;
  }
  // `repo` is passed by value: a folder with its own .git changes it for itself and what is below,
  // while its siblings go on with the outer repository.
  void Folder(const std::string& path, std::string repo, std::size_t level, std::string& text) {
    struct stat st;
    // lstat accepts both a .git folder and a .git file, as in the fixture's mod folder.
    if (lstat((path + "/.git").c_str(), &st) == 0) repo = path;
    std::vector<std::string> files, folders;
    for (const std::string& name : ReadNames(path)) {
      if (name == ".git" || stat((path + "/" + name).c_str(), &st) != 0) continue;
      const std::string full = path + "/" + name;
      // The path is given relative to the innermost repository, whose rules alone apply. The outer
      // "*.o" therefore does not touch nested/a.o. An ignored folder is not entered, so nothing
      // below it is asked about.
      if (Ignored(repo, full.substr(repo.size() + 1))) continue;
      (S_ISDIR(st.st_mode) ? folders : files).push_back(name);
    }
    for (const std::string& f : files) text += std::string(level, '\t') + f + "\n";
    for (const std::string& f : folders) {
      text += std::string(level, '\t') + f + "\n";
      Folder(path + "/" + f, repo, level + 1, text);
    }
  }
  const std::string root_;
};

TEST(GitIgnoreOption, LeavesOutWhatGitIgnoresAndNothingElse) {
  TempDir tmp;
  const std::string root = tmp.path() + "/work";
  const std::string config = tmp.path() + "/config";
  MakeDir(root);
  MakeDir(config);
  MakeDir(config + "/git");
  // git reads git/ignore under XDG_CONFIG_HOME as the user's own excludes, so "*.log" applies in
  // each repository of the fixture, nested included.
  MakeFile(config + "/git/ignore", "*.log\n");
  const ChildResult child = RunInChild(RunAs::kSameUser, [&] {
    // Set in the child, so the test process keeps its own environment. HOME is moved as well,
    // which keeps the real user's git settings from changing the answers.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("HOME", tmp.path().c_str(), 1);
    auto git_init = [](const std::string& dir) {
      if (system(("git init -q '" + dir + "'").c_str()) != 0) throw std::runtime_error("git init");
    };
    git_init(root);
    // git init may have put a template here. It is removed so that the file made next holds this
    // one rule.
    unlink((root + "/.git/info/exclude").c_str());
    MakeFile(root + "/.git/info/exclude", "excluded_by_info\n");
    // Within a file the last rule that matches decides, so "!keep.o" takes keep.o back from "*.o".
    // "/top_only.txt" holds at the top only, so sub/top_only.txt stays. "build/" needs a folder,
    // so the file sub/build stays. "\#" is a literal "#" and no comment, and the blanks after
    // trail.txt are not part of the rule.
    MakeFile(root + "/.gitignore",
             "# a comment\n*.o\n!keep.o\n/top_only.txt\nbuild/\n**/gen/*.c\n\\#hash\ntrail.txt   \n");
    for (const char* f : {"a.o",
                          "keep.o",
                          "top_only.txt",
                          "#hash",
                          "trail.txt",
                          "x.log",
                          "excluded_by_info",
                          "plain.txt",
                          "sub/top_only.txt",
                          "sub/a.o",
                          "sub/t.tmp",
                          "sub/build",
                          "build/x.c",
                          "src/gen/z.c",
                          "src/gen/z.h",
                          "src/deeper/gen/y.c",
                          "nested/a.o",
                          "nested/b.h",
                          "nested/x.log",
                          "nested/in/c.h",
                          "nested/in/d.txt"}) {
      const std::string path = root + "/" + f;
      // Makes each parent in turn: "src/deeper/gen/y.c" gives src, src/deeper and src/deeper/gen.
      // Results are not looked at, because files that share a parent find it already there.
      for (std::size_t slash = root.size() + 1; (slash = path.find('/', slash)) != std::string::npos; ++slash)
        mkdir(path.substr(0, slash).c_str(), 0755);
      MakeFile(path);
    }
    // Rules of a deeper folder come after those of its parents, so "!a.o" brings sub/a.o back
    // although the top ignores "*.o".
    MakeFile(root + "/sub/.gitignore", "!a.o\n*.tmp\n");
    git_init(root + "/nested");
    MakeFile(root + "/nested/.gitignore", "*.h\n");
    // A work tree whose .git is a file, as a linked work tree's or a
    // submodule's, in a folder that holds no subfolder.
    const std::string mod_git = tmp.path() + "/mod.git";
    // The repository's data lies outside the tree, and its info/exclude with it. a.tmp2 is left
    // out only when the path in the .git file is followed to that place.
    if (system(("git init -q --separate-git-dir='" + mod_git + "' '" + root + "/mod'").c_str()) != 0)
      throw std::runtime_error("git init --separate-git-dir");
    unlink((mod_git + "/info/exclude").c_str());
    MakeFile(mod_git + "/info/exclude", "*.tmp2\n");
    MakeFile(root + "/mod/a.tmp2");
    MakeFile(root + "/mod/kept.txt");
    PrintOptions options;
    options.folder = root;
    options.listing.gitignore = true;
    const std::string expected = GitOracle(root).Text();
    // Each .gitignore read by the walk itself, and by readers ahead of it.
    std::string printed;
    for (const char* readers : {"1", "8"}) {
      setenv("VERLAMO_READERS", readers, 1);
      printed = PrintOf(options);
      if (printed != expected) return std::string(readers) + " readers printed:\n" + printed + "git says:\n" + expected;
    }
    // The fixture means something: some of each kind are left out, some kept.
    for (const char* out :
         {"\ta.o\n", "\t#hash\n", "\ttrail.txt\n", "\ttop_only.txt\n", "\tbuild\n", "\tx.log\n", "\t.git\n",
          "\texcluded_by_info\n", "\t\t\tz.c\n", "\t\tb.h\n", "\t\tt.tmp\n", "\t\ta.tmp2\n"})
      if (printed.find("\n" + std::string(out)) != std::string::npos) return std::string("listed: ") + out;
    // The line feed put before each text fixes the indentation. "\ta.o" can match only at the
    // first level, so the top a.o may be absent while "\t\ta.o" of a subfolder is present.
    for (const char* in : {"\tkeep.o\n", "\t\ta.o\n", "\t\ttop_only.txt\n", "\t\tbuild\n", "\tplain.txt\n",
                           "\t\t\tz.h\n", "\tnested\n", "\t\t\td.txt\n", "\t\tkept.txt\n"})
      if (printed.find("\n" + std::string(in)) == std::string::npos) return std::string("not listed: ") + in;
    // Outside any work tree nothing changes.
    options.folder = root + "/.git";
    // Listed once with the option and once without; here the two must be equal.
    const std::string inside_git = PrintOf(options);
    options.listing.gitignore = false;
    if (inside_git != PrintOf(options)) return std::string("inside .git it changed the listing");
    return std::string("same");
  });
  ASSERT_TRUE(child.ok) << child.output;
  EXPECT_EQ(child.output, "same");
}

// What `git ls-files --cached --others --exclude-standard` shows of the
// folder `below` (relative to the work tree's top `top`; "" for the top),
// the files that are there and the folders that hold them, as paths below
// that folder ("x/" for a folder).
std::set<std::string> LsFilesOf(const std::string& top, const std::string& below) {
  // The list is written beside the work tree. Within it, it would be an untracked file and appear
  // in its own content.
  const std::string list = top + "/../ls-files.out";
  // With -z each path ends in a NUL and is not quoted, so names with special characters arrive as
  // they are.
  const std::string command =
      "git -c safe.directory='*' -C '" + top + "' ls-files --cached --others --exclude-standard -z > '" + list + "'";
  if (system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  std::string out;
  {
    std::FILE* f = std::fopen(list.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("no " + list);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
  }
  std::set<std::string> shown;
  const std::string prefix = below.empty() ? "" : below + "/";
  for (std::size_t pos = 0; pos < out.size();) {
    const std::size_t end = out.find('\0', pos);
    const std::string path = out.substr(pos, end - pos);
    pos = end + 1;
    struct stat st;
    // Three kinds are dropped: paths not below the chosen folder, tracked files that are no longer
    // on disk, and folders, which git names as such when they are repositories of their own.
    if (!path.starts_with(prefix) || lstat((top + "/" + path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::string rest = path.substr(prefix.size());
    shown.insert(rest);
    // Adds each folder above the file, with its slash: "src/main.rs" also gives "src/". The set
    // takes care of folders that several files share.
    for (std::size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1))
      shown.insert(rest.substr(0, slash + 1));
  }
  return shown;
}

// The paths of a printed listing below its header, "x/" for a folder.
std::set<std::string> PathsOf(const std::string& printed, const std::string& root) {
  // Rebuilds paths from indentation alone, so the listing must be indented by one tab per level,
  // and a name must not start with a tab or hold a line feed.
  std::set<std::string> paths;
  std::vector<std::string> way;
  std::size_t pos = printed.find('\n') + 1;
  while (pos < printed.size()) {
    const std::size_t end = printed.find('\n', pos);
    const std::string line = printed.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t level = line.find_first_not_of('\t');
    // `way` holds the names from the top to the last line. Cutting it to level - 1 leaves the
    // parents of this line: after "src" and "main.rs" below it, a line at level 1 empties it
    // again.
    way.resize(level - 1);
    std::string path;
    for (const std::string& w : way) path += w + "/";
    path += line.substr(level);
    struct stat st;
    // lstat, so a link to a folder counts as a file, as it does in git's own list.
    const bool folder = lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    paths.insert(folder ? path + "/" : path);
    way.push_back(line.substr(level));
  }
  return paths;
}

// --gitignore gives git's answer: tracked files under rules that ignore
// them, an ignored folder walked for what it tracks, the excludes file
// named through GIT_CONFIG_GLOBAL and an include, core.ignoreCase, a
// folder chosen below an ignored one, an empty .git folder; with --prune
// exactly what git ls-files shows and the folders that hold it, without
// it the same files.
TEST(GitIgnoreOption, ListsWhatGitShows) {
  TempDir tmp;
  const std::string root = tmp.path() + "/work";
  MakeDir(root);
  const ChildResult child = RunInChild(RunAs::kSameUser, [&] {
    // HOME is what "~" stands for in the excludes path below. The other three settings shut out
    // the user's and the system's git configuration, which leaves global.cfg as the only one
    // besides the repository's.
    setenv("HOME", tmp.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", (tmp.path() + "/global.cfg").c_str(), 1);
    // A relative include path starts at the folder of the file that names it, so this is
    // conf/more.cfg beside global.cfg.
    MakeFile(tmp.path() + "/global.cfg", "[include]\n\tpath = conf/more.cfg\n");
    MakeDir(tmp.path() + "/conf");
    MakeFile(tmp.path() + "/conf/more.cfg", "[core]\n\texcludesFile = ~/global-ignore\n");
    MakeFile(tmp.path() + "/global-ignore", "*.tmp\n");
    const auto git = [&](const std::string& args) {
      // Branch name and identity are given on the command line, since the configuration set up
      // here has neither and a commit needs an author.
      const std::string command = "cd '" + root +
                                  "' && git -c init.defaultBranch=main -c user.name=t -c user.email=t@example.org " +
                                  args + " > /dev/null";
      if (system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    };
    git("init -q");
    // With this, the rule "*.LOG" also ignores a.log.
    git("config core.ignoreCase true");
    MakeFile(root + "/.gitignore", "/Cargo.lock\nnode_modules\n*.LOG\nign/\n");
    // A path that ends in a slash makes folders only. empty-git/.git is thus an empty folder and
    // no repository, so empty-git belongs to the outer work tree, and its c.tmp is still ignored.
    for (const char* f : {"Cargo.lock", "node_modules/test-package-a/index.js", "node_modules/test-package-a/x.js",
                          "node_modules/other/y.js", "a.log", "b.tmp", "src/main.rs", "src/gen.tmp", "ign/tracked.txt",
                          "ign/sub/u.txt", "empty-git/.git/", "empty-git/c.tmp", "empty-git/d.txt", "empty/"}) {
      const std::string path = root + "/" + f;
      for (std::size_t slash = root.size() + 1; (slash = path.find('/', slash)) != std::string::npos; ++slash)
        mkdir(path.substr(0, slash).c_str(), 0755);
      if (!path.ends_with('/')) MakeFile(path);
    }
    git("add .gitignore src/main.rs");
    // -f is needed because the rules ignore all three. Once tracked, they are shown in spite of
    // the rules, while their untracked neighbours x.js and ign/sub/u.txt are not.
    git("add -f Cargo.lock node_modules/test-package-a/index.js ign/tracked.txt");
    git("commit -q -m start");
    std::string seen;
    // Each start folder is a case: the top, an ignored folder with a tracked file, one below it
    // with none, a tracked one below an ignored parent, and the one with an empty .git.
    for (const std::string below : {"", "ign", "ign/sub", "node_modules/test-package-a", "empty-git"}) {
      PrintOptions options;
      options.folder = below.empty() ? root : root + "/" + below;
      options.listing.gitignore = true;
      const std::set<std::string> git_shows = LsFilesOf(root, below);
      std::set<std::string> git_files;
      for (const std::string& p : git_shows)
        if (!p.ends_with('/')) git_files.insert(p);
      for (const char* readers : {"1", "8"}) {
        setenv("VERLAMO_READERS", readers, 1);
        const std::string where = "from '" + below + "', " + readers + " readers: ";
        options.listing.prune = true;
        const std::string pruned = PrintOf(options);
        // PathsOf skips the header, so it is checked here.
        if (!pruned.starts_with(options.folder + "\n")) return where + "the header is not the folder: " + pruned;
        // Folders are compared too: with --prune, a folder is there exactly when a file that git
        // shows lies below it.
        if (PathsOf(pruned, options.folder) != git_shows) return where + "with --prune printed:\n" + pruned;
        options.listing.prune = false;
        // Without --prune, folders with nothing to show may be listed as well, such as "empty",
        // for which git has no entry. So only the files are compared.
        std::set<std::string> files;
        for (const std::string& p : PathsOf(PrintOf(options), options.folder))
          if (!p.ends_with('/')) files.insert(p);
        if (files != git_files) return where + "other files than git's";
      }
      // The counts go into the result so that two empty sets, which are equal, cannot pass where
      // files are expected.
      seen += below + ": " + std::to_string(git_files.size()) + ";";
    }
    // The fixture means something: what git shows, by folder.
    return seen;
  });
  ASSERT_TRUE(child.ok) << child.output;
  // The top: .gitignore, Cargo.lock, index.js, main.rs, ign/tracked.txt,
  // empty-git/d.txt (its c.tmp ignored by the global file, a.log by
  // *.LOG, b.tmp and gen.tmp too).
  EXPECT_EQ(child.output, ": 6;ign: 1;ign/sub: 0;node_modules/test-package-a: 1;empty-git: 1;");
}

// The name order is the locale's, as sort(1) has it in the same locale.
TEST(SortByName, FollowsTheLocaleAsSortDoes) {
  TempDir tmp;
  const std::string root = tmp.path() + "/names";
  MakeDir(root);
  // Case pairs, punctuation, digits and Japanese in several scripts: names whose order depends on
  // the collation, so that a plain byte order would show up in a locale that has its own.
  const std::vector<std::string> names = {"apple", "Apple", "APPLE", "banana", "Banana", "_under", "-dash", "a b",
                                          "ab",    "a.b",   "10",    "9",      "é",      "e",      "f",     "Ö",
                                          "o",     "z",     "あ",    "ア",     "か",     "漢字",   "カ",    "ｶ",
                                          "日本",  "abc1",  "abc10", "abc2",   "Zebra",  "zebra"};
  for (const std::string& n : names) MakeFile(root + "/" + n);
  for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(locale);
    // sort(1) in that locale, on the names alone.
    const std::string list = tmp.path() + "/list";
    {
      FILE* f = fopen(list.c_str(), "w");
      ASSERT_NE(f, nullptr);
      for (const std::string& n : names) fprintf(f, "%s\n", n.c_str());
      fclose(f);
    }
    // LC_ALL overrides the other locale variables, so the caller's environment has no say in
    // sort's order.
    const std::string command = std::string("LC_ALL=") + locale + " sort " + list;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // fgets keeps each line feed, so a tab in front is all it takes to make sort's output a
    // listing with its header.
    std::string expected = root + "\n";
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) expected += std::string("\t") + buf;
    ASSERT_EQ(pclose(p), 0);
    const ChildResult child = RunInChild(RunAs::kSameUser, [&] {
      // The locale is set in the child and the test process keeps its own. A missing locale fails
      // the test instead of skipping it, as otherwise the order would go unchecked.
      if (!std::setlocale(LC_ALL, locale))
        throw std::runtime_error(std::string("no locale ") + locale + " (scripts/setup.sh --test makes it)");
      PrintOptions options;
      options.folder = root;
      options.listing.sort = SortKey::kName;
      return PrintOf(options);
    });
    ASSERT_TRUE(child.ok) << child.output;
    EXPECT_EQ(child.output, expected);
  }
}

}  // namespace
}  // namespace verlamo
