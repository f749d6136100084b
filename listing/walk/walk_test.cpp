#include "listing/walk/walk.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "listing/forms/ext_rule.h"
#include "listing/rules/sort_order.h"
#include "listing/walk/read_ahead.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

using namespace testutil;

// Stands for one pump call in a trace. Every line of the walk starts with
// the indent unit, so no line can look like it.
const std::string kPump = "<pump>";

enum class Strip { kNever, kAlways, kAlternate };

// The strip_extension callback for a policy, counting its calls.
std::function<bool()> StripPolicy(Strip strip, int* calls) {
  return [strip, calls] {
    const int n = (*calls)++;
    return strip == Strip::kAlways || (strip == Strip::kAlternate && n % 2 == 0);
  };
}

struct Observed {
  std::vector<std::string> trace;  // lines and kPump, in call order
  int strip_calls = 0;
  bool finished = false;
};

struct WalkRun {
  WalkMode mode = WalkMode::kFilesAndFolders;
  std::string root;
  std::string unit = "\t";
  Strip strip = Strip::kNever;
  int stop_at_pump = 0;  // the pump call (from 1) that says stop; 0: never
  size_t readers = 1;    // 1: the walk reads every folder itself
};

// Read ahead by many readers: the same lines as the walk's own reading (the
// oracle); only the pumps while it waits for a reader differ.
constexpr size_t kManyReaders = 8;
constexpr size_t kReaderCounts[] = {1, kManyReaders};

Observed DoWalk(const WalkRun& run) {
  Observed seen;
  int pumps = 0;
  WalkSettings settings;
  settings.root = run.root;
  settings.indent_unit = run.unit;
  settings.append_line = [&](std::string_view line) { seen.trace.emplace_back(line); };
  settings.strip_extension = StripPolicy(run.strip, &seen.strip_calls);
  settings.pump = [&] {
    seen.trace.push_back(kPump);
    return ++pumps != run.stop_at_pump;
  };
  settings.readers = run.readers;
  seen.finished = Walk(run.mode, settings);
  return seen;
}

std::string Pack(const Observed& seen) {
  std::vector<std::string> all = seen.trace;
  all.push_back(std::to_string(seen.strip_calls));
  all.push_back(seen.finished ? "finished" : "stopped");
  return PackLines(all);
}

Observed Unpack(const ChildResult& child) {
  if (!child.ok) throw std::runtime_error("child failed: " + child.output);
  std::vector<std::string> all = UnpackLines(child.output);
  if (all.size() < 2) throw std::runtime_error("short answer from child");
  Observed seen;
  seen.finished = all.back() == "finished";
  seen.strip_calls = std::stoi(all[all.size() - 2]);
  seen.trace.assign(all.begin(), all.end() - 2);
  return seen;
}

std::vector<std::string> LinesOf(const std::vector<std::string>& trace) {
  std::vector<std::string> lines;
  for (const std::string& t : trace) {
    if (t != kPump) lines.push_back(t);
  }
  return lines;
}

// What the walk must make of an entry. kLineOnly: a folder with nothing
// below its line (unreadable, unsearchable, or a cycle).
enum class Verdict { kFile, kFolder, kLineOnly, kLeftOut };
struct Rule {
  Verdict verdict;
  std::string contents = {};  // kFolder: the real folder listed below it
};
// Per real folder below the fixture root ("" is the root): name -> rule.
using Model = std::map<std::string, std::map<std::string, Rule>>;

// The trace the walk must give, from the model's rules in the order readdir
// gives the names of the real folders. Every name needs a rule.
class Oracle {
 public:
  Oracle(const std::string& root, const Model& model, const WalkRun& run)
      : root_(root), model_(model), run_(run), strip_(StripPolicy(run.strip, &strip_calls_)) {}

  std::vector<std::string> Trace() {
    Folder("", 0);
    return trace_;
  }
  int strip_calls() const { return strip_calls_; }

 private:
  void Folder(const std::string& rel, size_t level) {
    const std::string path = rel.empty() ? root_ : root_ + "/" + rel;
    const std::vector<std::string> names = ReadNames(path);
    auto rules = model_.find(rel);
    if (rules == model_.end()) throw std::runtime_error("no rules: " + rel);
    if (rules->second.size() != names.size()) {
      throw std::runtime_error("rules do not match the entries of " + path);
    }
    std::string indent;
    for (size_t i = 0; i <= level; ++i) indent += run_.unit;
    auto rule = [&](const std::string& name) {
      auto it = rules->second.find(name);
      if (it == rules->second.end()) {
        throw std::runtime_error("no rule for " + path + "/" + name);
      }
      return it->second;
    };
    if (run_.mode == WalkMode::kFilesAndFolders) {
      for (const std::string& name : names) {
        if (rule(name).verdict != Verdict::kFile) continue;
        const std::string line = indent + name;
        trace_.push_back(strip_() ? StripExtension(line) : line);
      }
    }
    for (const std::string& name : names) {
      const Rule r = rule(name);
      if (r.verdict == Verdict::kLeftOut) continue;
      if (r.verdict != Verdict::kFile) trace_.push_back(indent + name);
      if (r.verdict == Verdict::kFolder) {
        Folder(r.contents.empty() ? (rel.empty() ? name : rel + "/" + name) : r.contents, level + 1);
      }
      trace_.push_back(kPump);
    }
  }

  const std::string root_;
  const Model model_;
  const WalkRun run_;
  int strip_calls_ = 0;
  std::function<bool()> strip_;
  std::vector<std::string> trace_;
};

// The oracle's trace as an Observed of a finished walk, worked out in a
// child running as `who`: only a privileged user can read the guarded
// folders' names.
ChildResult OracleAs(RunAs who, const std::string& root, const Model& model, const WalkRun& run) {
  return RunInChild(who, [&] {
    Oracle oracle(root, model, run);
    Observed expected;
    expected.trace = oracle.Trace();
    expected.strip_calls = oracle.strip_calls();
    expected.finished = true;
    return Pack(expected);
  });
}

// A tree with what real disks hold. Folders have several entries, so their
// order is read back with readdir rather than assumed.
class WalkTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeOddNameTree(root_); }

  static Model TreeModel(bool as_root) {
    using V = Verdict;
    const V guarded = as_root ? V::kFolder : V::kLineOnly;
    Model m;
    m[""] = {{".profile", {V::kFile}},         {".config", {V::kFolder}},     {"plain.txt", {V::kFile}},
             {"archive.tar.gz", {V::kFile}},   {"README", {V::kFile}},        {"with space.txt", {V::kFile}},
             {"with space dir", {V::kFolder}}, {"日本語.txt", {V::kFile}},    {"日本", {V::kFolder}},
             {"bad\xff", {V::kFile}},          {"bad\xfe.dir", {V::kFolder}}, {"line\nfeed.txt", {V::kFile}},
             {"real", {V::kFolder}},           {"to_file", {V::kFile}},       {"to_dir", {V::kFolder, "real"}},
             {"dangling", {V::kLeftOut}},      {"self", {V::kLeftOut}},       {"fifo", {V::kFile}},
             {"to_fifo", {V::kFile}},          {"sock", {V::kFile}},          {"noread", {guarded}},
             {"nosearch", {guarded}},          {"empty", {V::kFolder}},       {"deep", {V::kFolder}}};
    m[".config"] = {{"settings.ini", {V::kFile}}};
    m["with space dir"] = {{"a b.txt", {V::kFile}}};
    m["日本"] = {{"ファイル.md", {V::kFile}}};
    m["bad\xfe.dir"] = {{"x.y", {V::kFile}}};
    m["real"] = {{"a.txt", {V::kFile}}, {"sub", {V::kFolder}}};
    m["real/sub"] = {{"b.txt", {V::kFile}}, {"up", {V::kLineOnly}}, {"back", {V::kLineOnly}}};
    m["noread"] = {{"secret.txt", {V::kFile}}};
    m["nosearch"] = {{"hidden.txt", {V::kFile}}, {"inner", {V::kFolder}}};
    m["nosearch/inner"] = {{"deeper.txt", {V::kFile}}};
    m["empty"] = {};
    std::string deep = "deep";
    for (int i = 1; i <= 12; ++i) {
      const std::string name = "d" + std::to_string(i);
      m[deep] = {{name, {V::kFolder}}};
      deep += "/" + name;
    }
    m[deep] = {{"leaf.txt", {V::kFile}}};
    return m;
  }

  TempDir tmp_;
  const std::string root_ = tmp_.path() + "/root";
};

// Each variant twice: as a user the guarded folders keep out, and as one
// they do not (root, or an ordinary user as root of a user namespace).
TEST_F(WalkTreeTest, WholeTraceMatchesInEveryVariant) {
  // The permission cases only mean something if the unprivileged user is
  // really kept out.
  ChildResult check = RunInChild(RunAs::kUnprivileged, [&] {
    struct stat st;
    const bool can_list = access((root_ + "/nosearch").c_str(), R_OK) == 0;
    const bool can_stat = stat((root_ + "/nosearch/hidden.txt").c_str(), &st) == 0;
    const bool can_open = access((root_ + "/noread").c_str(), R_OK) == 0;
    return std::string(can_list && !can_stat && !can_open ? "ok" : "weak");
  });
  ASSERT_TRUE(check.ok) << check.output;
  ASSERT_EQ(check.output, "ok");

  for (RunAs who : {RunAs::kPrivileged, RunAs::kUnprivileged}) {
    const Model model = TreeModel(who == RunAs::kPrivileged);
    for (WalkMode mode : {WalkMode::kFilesAndFolders, WalkMode::kFoldersOnly}) {
      for (const char* unit : {"\t", "  "}) {
        for (Strip strip : {Strip::kNever, Strip::kAlways, Strip::kAlternate}) {
          const WalkRun run{mode, root_, unit, strip, 0};
          const ChildResult oracle = OracleAs(who, root_, model, run);
          if (oracle.skipped) GTEST_SKIP() << oracle.output;
          const Observed expected = Unpack(oracle);
          for (size_t readers : kReaderCounts) {
            SCOPED_TRACE(::testing::Message()
                         << (who == RunAs::kUnprivileged ? "unprivileged" : "privileged")
                         << (mode == WalkMode::kFoldersOnly ? " folders" : " files") << " unit[" << unit << "] strip "
                         << static_cast<int>(strip) << ", " << readers << " readers");
            WalkRun with = run;
            with.readers = readers;
            const Observed seen = Unpack(RunInChild(who, [&] { return Pack(DoWalk(with)); }));
            if (readers == 1) {
              EXPECT_EQ(seen.trace, expected.trace);
            }
            EXPECT_EQ(LinesOf(seen.trace), LinesOf(expected.trace));
            EXPECT_TRUE(seen.finished);
            EXPECT_EQ(seen.strip_calls, expected.strip_calls);
          }
        }
      }
    }
  }
}

// Links, cycles and pumps come out the same when the walk has to close and
// reopen the folders above it.
TEST_F(WalkTreeTest, WholeTraceMatchesWithFewDescriptors) {
  for (WalkMode mode : {WalkMode::kFilesAndFolders, WalkMode::kFoldersOnly}) {
    for (int free_fds : {2, 3}) {
      SCOPED_TRACE(::testing::Message() << free_fds << " free");
      const WalkRun run{mode, root_, "\t", Strip::kAlternate, 0};
      // In this process's user: the guarded folders are read only by root.
      Oracle oracle(root_, TreeModel(IsRoot()), run);
      const std::vector<std::string> expected = oracle.Trace();
      const Observed seen = Unpack(RunInChild(RunAs::kSameUser, [&] {
        LimitFreeDescriptors(free_fds, true);
        return Pack(DoWalk(run));
      }));
      EXPECT_EQ(seen.trace, expected);
      EXPECT_TRUE(seen.finished);
    }
  }
}

TEST_F(WalkTreeTest, PumpSayingStopEndsTheWalkAtOnce) {
  for (WalkMode mode : {WalkMode::kFilesAndFolders, WalkMode::kFoldersOnly}) {
    const WalkRun full{mode, root_, "\t", Strip::kNever, 0};
    // In this process: the guarded folders are read only by root.
    const std::vector<std::string> expected = Oracle(root_, TreeModel(IsRoot()), full).Trace();
    int pumps = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] != kPump) continue;
      ++pumps;
      SCOPED_TRACE(::testing::Message() << "stop at pump " << pumps);
      WalkRun run = full;
      run.stop_at_pump = pumps;
      const int fds_before = CountOpenFds();
      const Observed seen = DoWalk(run);
      EXPECT_EQ(CountOpenFds(), fds_before);
      EXPECT_FALSE(seen.finished);
      EXPECT_EQ(seen.trace, std::vector<std::string>(expected.begin(), expected.begin() + i + 1));
    }
    EXPECT_GT(pumps, 30);  // the tree is big enough for this to mean much
  }
}

// Read ahead, a stop at any pump (while the walk waits for a reader too)
// ends the readers with the walk: no thread, descriptor or line is left.
TEST_F(WalkTreeTest, PumpSayingStopEndsTheReadersToo) {
  for (WalkMode mode : {WalkMode::kFilesAndFolders, WalkMode::kFoldersOnly}) {
    const std::vector<std::string> all = LinesOf(Oracle(root_, TreeModel(IsRoot()), WalkRun{mode, root_}).Trace());
    // A whole walk first: a sanitizer starts a thread of its own with the
    // process's first thread.
    WalkRun whole{mode, root_};
    whole.readers = kManyReaders;
    ASSERT_EQ(LinesOf(DoWalk(whole).trace), all);
    const int threads_before = SettledThreadCount();
    const int fds_before = CountOpenFds();
    for (int stop = 1;; ++stop) {
      SCOPED_TRACE(::testing::Message() << "stop at pump " << stop);
      WalkRun run{mode, root_};
      run.readers = kManyReaders;
      run.stop_at_pump = stop;
      const Observed seen = DoWalk(run);
      ASSERT_TRUE(ThreadsBackTo(threads_before)) << CountThreads() << " threads after 10 s";
      ASSERT_EQ(CountOpenFds(), fds_before);
      const std::vector<std::string> lines = LinesOf(seen.trace);
      ASSERT_LE(lines.size(), all.size());
      ASSERT_EQ(lines, std::vector<std::string>(all.begin(), all.begin() + lines.size()));
      if (seen.finished) {
        EXPECT_EQ(lines, all);
        EXPECT_GT(stop, 30);
        break;
      }
    }
  }
}

TEST_F(WalkTreeTest, ExceptionFromTheSinkPassesThroughAndClosesAll) {
  // A sanitizer's own thread comes with the process's first one.
  EXPECT_TRUE(DoWalk(WalkRun{WalkMode::kFilesAndFolders, root_, "\t", Strip::kNever, 0, kManyReaders}).finished);
  for (size_t readers : kReaderCounts) {
    for (int throw_at : {1, 5, 20, 40}) {
      SCOPED_TRACE(::testing::Message() << throw_at << ", " << readers << " readers");
      int lines = 0;
      WalkSettings settings;
      settings.root = root_;
      settings.indent_unit = "\t";
      settings.readers = readers;
      settings.append_line = [&](std::string_view) {
        if (++lines == throw_at) throw std::runtime_error("sink full");
      };
      const int fds_before = CountOpenFds();
      const int threads_before = SettledThreadCount();
      EXPECT_THROW(Walk(WalkMode::kFilesAndFolders, settings), std::runtime_error);
      EXPECT_EQ(CountOpenFds(), fds_before);
      EXPECT_TRUE(ThreadsBackTo(threads_before)) << CountThreads() << " threads after 10 s";
      EXPECT_EQ(lines, throw_at);
    }
  }
}

// The chosen folder "/" (child paths start with "//"): walk the fixture as
// the whole file system of a chrooted child (chroot needs the privilege).
TEST_F(WalkTreeTest, RootFolderSlash) {
  const WalkRun run{WalkMode::kFilesAndFolders, "/", "\t", Strip::kAlternate, 0};
  const ChildResult oracle =
      OracleAs(RunAs::kPrivileged, root_, TreeModel(true), WalkRun{run.mode, root_, run.unit, run.strip, 0});
  if (oracle.skipped) GTEST_SKIP() << oracle.output;
  const std::vector<std::string> expected = Unpack(oracle).trace;
  for (size_t readers : kReaderCounts) {
    SCOPED_TRACE(::testing::Message() << readers << " readers");
    WalkRun with = run;
    with.readers = readers;
    const ChildResult child = RunInChild(RunAs::kPrivileged, [&] {
      if (chroot(root_.c_str()) != 0 || chdir("/") != 0) {
        throw std::runtime_error("chroot failed");
      }
      return Pack(DoWalk(with));
    });
    if (child.skipped) GTEST_SKIP() << child.output;
    const Observed seen = Unpack(child);
    EXPECT_EQ(LinesOf(seen.trace), LinesOf(expected));
    if (readers == 1) {
      EXPECT_EQ(seen.trace, expected);
    }
    EXPECT_TRUE(seen.finished);
  }
}

TEST(Walk, RootThatCannotBeWalkedGivesNothing) {
  TempDir tmp;
  MakeFile(tmp.path() + "/file");
  for (const std::string& root : {tmp.path() + "/missing", tmp.path() + "/file", std::string()}) {
    SCOPED_TRACE(root);
    const Observed seen = DoWalk(WalkRun{WalkMode::kFilesAndFolders, root});
    EXPECT_TRUE(seen.trace.empty());
    EXPECT_TRUE(seen.finished);
  }
}

// An entry whose full path (as a plain walk spells it from the root string)
// is too long for the kernel is left out; stat() on that path is the judge.
TEST(Walk, EntriesWithTooLongAPathAreLeftOut) {
  TempDir tmp;
  const std::string base = tmp.path() + "/long";
  MakeDir(base);
  std::vector<std::string> chain;
  std::string folder = base;
  while (folder.size() < 3841) {
    const size_t len = std::min<size_t>(250, 3900 - folder.size() - 1);
    chain.push_back(std::string(len, static_cast<char>('a' + chain.size() % 26)));
    MakeDir(folder += "/" + chain.back());
  }
  // Paths, from `base`, of 4094 to 4097 bytes (both the file and the folder
  // kind), plus one extra byte for a root spelt with a trailing "/".
  const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  for (size_t total = 4093; total <= 4097; ++total) {
    const size_t len = total - folder.size() - 1;
    const std::string file(len, 'f');
    const int fd = openat(dir_fd, file.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string sub(len, 'd');
    ASSERT_EQ(mkdirat(dir_fd, sub.c_str(), 0755), 0);
    const int sub_fd = openat(dir_fd, sub.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(sub_fd, 0);
    const int inner = openat(sub_fd, "x", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(inner, 0);
    close(inner);
    close(sub_fd);
  }
  close(dir_fd);
  const std::vector<std::string> names = ReadNames(folder);

  for (const std::string& root : {base, base + "/"}) {
    SCOPED_TRACE(root.size());
    std::string plain = root;  // the path as a plain walk spells it
    std::vector<std::string> expected;
    std::string indent;
    for (const std::string& name : chain) {
      plain += "/" + name;
      indent += "\t";
      expected.push_back(indent + name);
    }
    indent += "\t";
    struct stat st;
    int listed = 0;
    int left_out = 0;
    for (const std::string& name : names) {  // file lines first
      const bool ok = stat((plain + "/" + name).c_str(), &st) == 0;
      if (!ok) ++left_out;
      if (ok && !S_ISDIR(st.st_mode)) expected.push_back(indent + name);
    }
    for (const std::string& name : names) {
      const std::string path = plain + "/" + name;
      if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      ++listed;
      expected.push_back(indent + name);
      if (stat((path + "/x").c_str(), &st) == 0) {
        expected.push_back(indent + "\t" + "x");
        ++listed;
      } else {
        ++left_out;
      }
    }
    EXPECT_GT(listed, 0);
    EXPECT_GT(left_out, 0);
    for (size_t readers : kReaderCounts) {
      WalkRun run{WalkMode::kFilesAndFolders, root};
      run.readers = readers;
      EXPECT_EQ(LinesOf(DoWalk(run).trace), expected) << readers << " readers";
    }
  }
}

// The lines of a plain walk that stats every entry by its full path and
// holds no folder open while it goes deeper. For trees without links.
void PlainListing(WalkMode mode, const std::string& path, const std::string& indent, std::vector<std::string>& lines) {
  std::vector<std::string> folders;
  for (const std::string& name : ReadNames(path)) {
    struct stat st;
    if (stat((path + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(name);
    } else if (mode == WalkMode::kFilesAndFolders) {
      lines.push_back(indent + name);
    }
  }
  for (const std::string& name : folders) {
    lines.push_back(indent + name);
    PlainListing(mode, path + "/" + name, indent + "\t", lines);
  }
}

// 1500 levels of one-letter names, the full paths far below the path
// limit: listed whole, files at the bottom included, however few
// descriptors the process may open. The first 300 levels and every 100th
// also hold folders beside the way down, one of them after it in directory
// order, so the walk must open that level's next subfolder long after it
// went deeper: it cannot simply close the folders it is done with.
TEST(Walk, DeepTreeIsListedWholeUnderAnyOpenFileLimit) {
  constexpr int kDepth = 1500;
  TempDir tmp;
  const std::string root = tmp.path() + "/deep";
  MakeDir(root);
  auto make = [](int dir, const std::string& name, bool folder) {
    const int made = folder ? mkdirat(dir, name.c_str(), 0755)
                            : close(openat(dir, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    if (made != 0) throw std::runtime_error("make " + name);
  };
  // Names tried until one comes after the way down "d" in directory order;
  // every such level gets the same names in the same order, so the same
  // order (hashed or not).
  std::vector<std::string> beside = {"e"};
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  make(fd, "e", true);
  make(fd, "d", true);
  for (int i = 0; ReadNames(root).back() == "d"; ++i) {
    if (beside.size() > 1) {
      ASSERT_EQ(unlinkat(fd, beside.back().c_str(), AT_REMOVEDIR), 0);
    }
    ASSERT_LT(i, 21 + 26 * 26) << "no name comes after d in directory order";
    beside.resize(1);
    beside.push_back(i < 21
                         ? std::string(1, static_cast<char>('f' + i))
                         : std::string{static_cast<char>('a' + (i - 21) / 26), static_cast<char>('a' + (i - 21) % 26)});
    make(fd, beside.back(), true);
  }
  for (int level = 0; level < kDepth; ++level) {
    const bool siblings = level < 300 || level % 100 == 0;
    if (level > 0) {  // the chosen folder has its folders already
      if (siblings) make(fd, "e", true);
      make(fd, "d", true);
      for (size_t i = 1; siblings && i < beside.size(); ++i) make(fd, beside[i], true);
    }
    if (siblings) {
      const int e = openat(fd, "e", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(e, 0);
      make(e, "x", false);
      close(e);
    }
    const int down = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(down, 0);
    close(fd);
    fd = down;
  }
  make(fd, "bottom.txt", false);
  make(fd, "last", false);
  close(fd);
  std::map<WalkMode, std::vector<std::string>> expected;
  for (WalkMode mode : {WalkMode::kFilesAndFolders, WalkMode::kFoldersOnly}) {
    PlainListing(mode, root, "\t", expected[mode]);
  }
  constexpr size_t kSiblingLevels = 300 + kDepth / 100 - 3;
  const size_t folders = kDepth + kSiblingLevels * beside.size();
  ASSERT_EQ(expected[WalkMode::kFoldersOnly].size(), folders);
  ASSERT_EQ(expected[WalkMode::kFilesAndFolders].size(), folders + kSiblingLevels + 2);
  const std::vector<std::string>& all = expected[WalkMode::kFilesAndFolders];
  ASSERT_NE(std::find(all.begin(), all.end(), std::string(kDepth + 1, '\t') + "last"), all.end());

  // With only a few descriptors free the walk finds the ones it needs by
  // closing its own; with many, it keeps to a quarter of the limit and
  // leaves the rest to the application.
  // Read ahead, the readers' descriptors count in the quarter; when the
  // limit is roomy but few are free, the walk takes theirs back.
  struct Case {
    int free_fds;
    bool fill;        // take all other descriptors below the limit
    int taken_first;  // descriptors held before the limit is set, raising it
    size_t readers;
  };
  const Case cases[] = {
      {2, true, 0, 1},  {3, true, 0, 1},    {10, true, 0, 1},  {200, false, 0, 1}, {3, true, 0, 8},
      {10, true, 0, 8}, {200, false, 0, 8}, {6, true, 250, 8}, {-1, false, 0, 8},  // ulimit -n 64
  };
  for (const Case c : cases) {
    SCOPED_TRACE(::testing::Message() << c.free_fds << " free" << (c.fill ? "" : ", limit/4 kept") << ", "
                                      << c.taken_first << " taken first, " << c.readers << " readers");
    for (WalkMode mode : {WalkMode::kFilesAndFolders, WalkMode::kFoldersOnly}) {
      const ChildResult child = RunInChild(RunAs::kSameUser, [&] {
        for (int i = 0; i < c.taken_first; ++i) {
          if (open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) throw std::runtime_error("take");
        }
        rlim_t limit = 64;
        if (c.free_fds >= 0) {
          limit = LimitFreeDescriptors(c.free_fds, c.fill);
        } else if (const rlimit lim{limit, limit}; setrlimit(RLIMIT_NOFILE, &lim) != 0) {
          throw std::runtime_error("rlimit");
        }
        const int open_before = CountOpenFds();
        int most_open = 0;
        Observed seen;
        WalkSettings settings;
        settings.root = root;
        settings.indent_unit = "\t";
        settings.append_line = [&](std::string_view line) { seen.trace.emplace_back(line); };
        settings.pump = [&] {
          if (!c.fill) most_open = std::max(most_open, CountOpenFds() - open_before);
          return true;
        };
        settings.readers = c.readers;
        seen.finished = Walk(mode, settings);
        if (CountOpenFds() != open_before) throw std::runtime_error("a folder left open");
        if (most_open > static_cast<int>(limit / 4)) {
          throw std::runtime_error("the walk held " + std::to_string(most_open) + " folders");
        }
        return Pack(seen);
      });
      const Observed seen = Unpack(child);
      EXPECT_EQ(LinesOf(seen.trace), expected[mode]);
      EXPECT_TRUE(seen.finished);
    }
  }
}

// Folders that change after the readers have read them and before the walk
// gets there (the change comes with the first line, "b", once a reader has
// read b and b/inner): the listing is one the walk reading each folder
// itself gives with the same change made at one of its lines (or none). A
// folder read from its parent's descriptor is listed as it was read, so for
// it the change may come later than the walk's line; never another
// folder's content, a mix of the two trees, or a lost line.
TEST(Walk, FoldersChangedAfterBeingReadAheadGiveWhatTheWalkWouldRead) {
  struct Change {
    const char* what;
    std::function<void(const std::string& root)> make;
  };
  const Change changes[] = {
      {"b removed", [](const std::string& r) { std::filesystem::remove_all(r + "/b"); }},
      {"b/inner removed", [](const std::string& r) { std::filesystem::remove_all(r + "/b/inner"); }},
      {"b a file",
       [](const std::string& r) {
         std::filesystem::remove_all(r + "/b");
         MakeFile(r + "/b");
       }},
      {"b a link to c",
       [](const std::string& r) {
         std::filesystem::remove_all(r + "/b");
         MakeLink("c", r + "/b");
       }},
      {"b a link to the chosen folder",
       [](const std::string& r) {
         std::filesystem::remove_all(r + "/b");
         MakeLink(".", r + "/b");
       }},
      {"b another folder",
       [](const std::string& r) {
         std::filesystem::rename(r + "/b", r + "/old");
         MakeDir(r + "/b");
         MakeFile(r + "/b/new.txt");
         MakeDir(r + "/b/inner");
         MakeFile(r + "/b/inner/newer.txt");
       }},
  };
  for (const Change& change : changes) {
    for (WalkMode mode : {WalkMode::kFilesAndFolders, WalkMode::kFoldersOnly}) {
      SCOPED_TRACE(::testing::Message() << change.what << (mode == WalkMode::kFoldersOnly ? ", folders" : ", files"));
      // Keyed by readers and the line (from 1) the change comes with.
      std::map<std::pair<size_t, size_t>, std::vector<std::string>> lines;
      // The walk alone, with the change at each of its lines and after the
      // last (a line past it: none), and the readers with it at the first.
      std::vector<std::pair<size_t, size_t>> runs;
      for (size_t at = 1; at <= 11; ++at) runs.emplace_back(1, at);
      runs.emplace_back(kManyReaders, 1);
      for (const auto& [readers, change_at] : runs) {
        TempDir tmp;
        const std::string root = tmp.path() + "/t";
        MakeDir(root);
        for (const char* d : {"/a", "/b", "/b/inner", "/c", "/c/deeper"}) MakeDir(root + d);
        for (const char* f : {"/a/1", "/b/2", "/b/inner/3", "/c/4", "/c/deeper/5"}) MakeFile(root + f);
        // The walk itself opens b only after the first line; a reader
        // closing b/inner has read b before it.
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, (root + "/b/inner").c_str(), IN_CLOSE_NOWRITE), 0);
        bool changed = false;
        std::string failure;
        WalkSettings settings;
        settings.root = root;
        settings.indent_unit = "\t";
        settings.readers = readers;
        std::vector<std::string>& out = lines[{readers, change_at}];
        settings.append_line = [&](std::string_view line) {
          out.emplace_back(line);
          if (changed || out.size() < change_at) return;
          changed = true;
          if (readers > 1) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) failure = "no reader read b/inner within 10 s";
          }
          change.make(root);
        };
        EXPECT_TRUE(Walk(mode, settings));
        close(watch);
        EXPECT_EQ(failure, "");
      }
      const std::vector<std::string>& ahead = lines[{kManyReaders, 1}];
      bool serial = false;
      std::string serials;
      for (size_t at = 1; at <= 11; ++at) {
        serial = serial || ahead == lines[{1, at}];
        serials += "\n" + PackLines(lines[{1, at}]);
      }
      EXPECT_TRUE(serial) << PackLines(ahead) << "\nis none of" << serials;
      EXPECT_GE(ahead.size(), 3u);
      EXPECT_EQ(ahead.front(), "\tb");
    }
  }
}

// More subfolders in one folder than the readers plan ahead or may hold
// read: the same lines as the walk's own reading, and no reader left.
TEST(Walk, AFolderOfManySubfoldersIsListedTheSameReadAhead) {
  TempDir tmp;
  const std::string root = tmp.path() + "/wide";
  MakeDir(root);
  for (int i = 0; i < 5000; ++i) {
    const std::string sub = root + "/d" + std::to_string(i);
    MakeDir(sub);
    MakeFile(sub + "/f");
    if (i % 1000 == 0) MakeDir(sub + "/inner");
  }
  {
    const WalkMode mode = WalkMode::kFilesAndFolders;
    std::vector<std::string> expected;
    PlainListing(mode, root, "\t", expected);
    for (size_t readers : kReaderCounts) {
      WalkRun run{mode, root};
      run.readers = readers;
      const Observed seen = DoWalk(run);
      EXPECT_TRUE(seen.finished);
      EXPECT_EQ(LinesOf(seen.trace), expected) << readers << " readers";
    }
  }
}

// Readers that order each folder ahead of the walk give the lines of the
// walk's own sort, by every key, both ways, with entries left out too.
TEST(Walk, FoldersOrderedByTheReadersListAsTheWalkOrdersThem) {
  TempDir tmp;
  const std::string root = tmp.path() + "/sorted";
  MakeDir(root);
  const char* const names[] = {"b10", "B2", "a", "a.txt", "_x", "b1", "Zeta", "\xC3\xA9t\xC3\xA9", "b2.log", "10"};
  for (int d = 0; d < 40; ++d) {
    const std::string folder = root + "/d" + std::to_string((d * 7) % 40);
    MakeDir(folder);
    for (int i = 0; i < 10; ++i) {
      const int k = (i * 3 + d) % 10;
      const std::string path = folder + "/" + names[k];
      if (k % 4 == 0) {
        MakeDir(path);
        MakeFile(path + "/f" + std::to_string(i), std::string(static_cast<size_t>(k), 'x'));
      } else {
        MakeFile(path, std::string(static_cast<size_t>((k * 5 + d) % 7), 'x'));
      }
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000 + (k * 37 + d) % 11, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }
  struct Lines : EntrySink {
    std::vector<std::string> lines;
    void Begin(std::string_view) override {}
    void Entry(const ListedEntry& e) override {
      lines.push_back(std::to_string(e.level) + (e.kind == EntryKind::kFolder ? "/" : " ") + std::string(e.name) +
                      (e.last ? " last" : ""));
    }
  };
  struct NotLogs : EntryFilter {
    bool Shown(const Candidate& c) override { return !c.name.ends_with(".log"); }
  };
  for (const SortKey key : {SortKey::kName, SortKey::kVersion, SortKey::kSize, SortKey::kMtime}) {
    for (const bool reverse : {false, true}) {
      for (const bool filtered : {false, true}) {
        const KeyOrder order(key, reverse);
        NotLogs not_logs;
        std::vector<std::string> expected;
        for (const size_t readers : kReaderCounts) {
          SCOPED_TRACE(::testing::Message() << "key " << static_cast<int>(key) << (reverse ? " reversed" : "")
                                            << (filtered ? " filtered" : "") << ", " << readers << " readers");
          WalkChoices choices;
          choices.order = &order;
          choices.filter = filtered ? &not_logs : nullptr;
          choices.readers = readers;
          Lines sink;
          ASSERT_TRUE(WalkEntries(root, WalkMode::kFilesAndFolders, sink, {}, choices));
          ASSERT_EQ(sink.lines.size(), filtered ? 40u + 400u + 80u - 40u : 40u + 400u + 120u);
          if (readers == 1) expected = sink.lines;
          else EXPECT_EQ(sink.lines, expected);
        }
      }
    }
  }
}

// With one descriptor to spare the chosen folder can be opened but nothing
// below it: the walk cannot go on, so it ends at the first folder line it
// cannot follow and says why, instead of listing the rest as empty.
TEST(Walk, NoDescriptorForTheNextFolderEndsTheWalkAndSaysSo) {
  TempDir tmp;
  const std::string root = tmp.path() + "/tree";
  MakeDir(root);
  MakeDir(root + "/a");
  MakeDir(root + "/a/b");
  MakeFile(root + "/f");
  for (WalkMode mode : {WalkMode::kFilesAndFolders, WalkMode::kFoldersOnly}) {
    // The lines, then whether it finished and the error it reported.
    const ChildResult child = RunInChild(RunAs::kSameUser, [&] {
      LimitFreeDescriptors(1, true);
      std::vector<std::string> out;
      WalkSettings settings;
      settings.root = root;
      settings.indent_unit = "\t";
      settings.append_line = [&](std::string_view line) { out.emplace_back(line); };
      WalkReport report;
      out.push_back(Walk(mode, settings, &report) ? "finished" : "ended");
      out.push_back(std::to_string(report.error));
      return PackLines(out);
    });
    ASSERT_TRUE(child.ok) << child.output;
    std::vector<std::string> expected = {"\ta", "ended", std::to_string(EMFILE)};
    if (mode == WalkMode::kFilesAndFolders) expected.insert(expected.begin(), "\tf");
    EXPECT_EQ(UnpackLines(child.output), expected);
  }
}

// The report names the readers the walk had: none when it read every folder
// itself, the count asked for, or, unset, at least the first few.
TEST(Walk, ReportsTheReadersItHad) {
  TempDir tmp;
  const std::string root = tmp.path() + "/tree";
  MakeDir(root);
  MakeDir(root + "/a");
  unsetenv("VERLAMO_READERS");
  for (const auto& [asked, least, most] :
       {std::tuple<size_t, size_t, size_t>{1, 0, 0}, {3, 3, 3}, {0, kFirstReaders, kMostReaders}}) {
    WalkSettings settings;
    settings.root = root;
    settings.indent_unit = "\t";
    settings.append_line = [](std::string_view) {};
    settings.readers = asked;
    WalkReport report;
    EXPECT_TRUE(Walk(WalkMode::kFilesAndFolders, settings, &report));
    EXPECT_GE(report.readers, least) << asked << " asked for";
    EXPECT_LE(report.readers, most) << asked << " asked for";
  }
}

// A folder of many entries: the pump also runs while it is read and
// classified and between its file lines, the lines stay as they are, and
// a stop at any of those calls ends the walk at once.
TEST(Walk, HugeFolderIsPumpedWhileReadAndListed) {
  constexpr int kFiles = 1000;
  TempDir tmp;
  const std::string root = tmp.path() + "/wide";
  MakeDir(root);
  for (int i = 0; i < kFiles; ++i) MakeFile(root + "/file" + std::to_string(i) + ".txt");
  for (const char* sub : {"/a", "/b", "/c"}) {
    MakeDir(root + sub);
    for (int i = 0; i < 100; ++i) MakeFile(root + sub + "/f" + std::to_string(i));
  }
  const size_t entries = kFiles + 3;
  for (WalkMode mode : {WalkMode::kFilesAndFolders, WalkMode::kFoldersOnly}) {
    SCOPED_TRACE(mode == WalkMode::kFoldersOnly ? "folders" : "files");
    std::vector<std::string> expected;
    PlainListing(mode, root, "\t", expected);
    const Observed seen = DoWalk(WalkRun{mode, root});
    EXPECT_EQ(LinesOf(seen.trace), expected);
    EXPECT_TRUE(seen.finished);
    WalkRun ahead{mode, root};
    ahead.readers = kManyReaders;
    EXPECT_EQ(LinesOf(DoWalk(ahead).trace), expected) << "read ahead";

    // Reading and classifying the chosen folder, before its first line.
    const auto first_line =
        std::find_if(seen.trace.begin(), seen.trace.end(), [](const std::string& t) { return t != kPump; });
    EXPECT_GT(first_line - seen.trace.begin(), static_cast<long>(entries / 64));
    size_t in_a_row = 0;
    size_t most_in_a_row = 0;
    for (const std::string& t : seen.trace) {
      in_a_row = t == kPump ? 0 : in_a_row + 1;
      most_in_a_row = std::max(most_in_a_row, in_a_row);
    }
    EXPECT_LE(most_in_a_row, 64u);

    int pumps = 0;
    for (size_t i = 0; i < seen.trace.size(); ++i) {
      if (seen.trace[i] != kPump) continue;
      WalkRun run{mode, root};
      run.stop_at_pump = ++pumps;
      const int fds_before = CountOpenFds();
      const Observed stopped = DoWalk(run);
      ASSERT_EQ(CountOpenFds(), fds_before) << "stop at pump " << pumps;
      ASSERT_FALSE(stopped.finished) << "stop at pump " << pumps;
      ASSERT_EQ(stopped.trace, std::vector<std::string>(seen.trace.begin(), seen.trace.begin() + i + 1))
          << "stop at pump " << pumps;
    }
  }
}

}  // namespace
}  // namespace verlamo
