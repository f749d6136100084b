/*
 * Checks the text step of folder naming against a table of names and working folders, then the
 * full lookup on a temporary tree holding a folder, a link and a file. The fixture makes that tree
 * the working folder so that relative names have a known base. The unreadable folder is tried in a
 * child process, because root would pass the permission bits.
 */
#include "listing/run/named_folder.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace verlamo {
namespace {

using namespace testutil;

TEST(ChooserPath, AbsoluteAndTidiedAsTheChooserDeliversIt) {
  struct Case {
    const char* name;
    const char* cwd;
    const char* path;
  };
  // The last row holds a byte that is not valid UTF-8 and a component that merely starts with two
  // dots; both must come through unchanged.
  const Case cases[] = {
      {"/usr/include", "/x", "/usr/include"},
      {"/usr/include/", "/x", "/usr/include"},
      {"//usr///include//", "/x", "/usr/include"},
      {"/usr/./include/.", "/x", "/usr/include"},
      {"/usr/lib/../include", "/x", "/usr/include"},
      {"/..", "/x", "/"},
      {"/", "/x", "/"},
      {"docs", "/home/user", "/home/user/docs"},
      {".", "/home/user", "/home/user"},
      {"..", "/home/user", "/home"},
      {"../../..", "/home/user", "/"},
      {"a/b/", "/", "/a/b"},
      {"-dash", "/tmp", "/tmp/-dash"},
      {"bad\xff/..x", "/tmp", "/tmp/bad\xff/..x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooserPath(c.name, c.cwd), c.path) << c.name << " in " << c.cwd;
}

class ResolveNamedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(tmp_.path() + "/real");
    MakeDir(tmp_.path() + "/real/sub");
    MakeLink("real", tmp_.path() + "/link");
    MakeFile(tmp_.path() + "/file");
    old_cwd_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  }
  void TearDown() override {
    // This runs before `tmp_` is destroyed, so the process has left the temporary tree by the time
    // it is removed.
    EXPECT_EQ(chdir(old_cwd_), 0);
    free(old_cwd_);
  }

  TempDir tmp_;
  char* old_cwd_ = nullptr;
};

TEST_F(ResolveNamedFolderTest, RelativeLinkedAndMissingNames) {
  const std::string t = tmp_.path();
  struct Case {
    std::string name;
    std::string path;
    int error;
  };
  // "missing" and "file" still expect a full path: a failed open sets the error but keeps the
  // path.
  const Case cases[] = {
      {"real", t + "/real", 0},        {"link/sub/", t + "/real/sub", 0},   {t + "/link", t + "/real", 0},
      {"real/sub/..", t + "/real", 0}, {"missing", t + "/missing", ENOENT}, {"file", t + "/file", ENOTDIR},
  };
  for (const Case& c : cases) {
    const NamedFolder folder = ResolveNamedFolder(c.name);
    EXPECT_EQ(folder.path, c.path) << c.name;
    EXPECT_EQ(folder.error, c.error) << c.name;
  }
}

TEST_F(ResolveNamedFolderTest, AFolderThatCannotBeReadIsNamedWithTheReason) {
  const std::string folder = tmp_.path() + "/real/sub";
  // Mode 0300 leaves write and search but no read, so the path still resolves while opening it
  // with O_RDONLY gives EACCES.
  ASSERT_EQ(chmod(folder.c_str(), 0300), 0);
  const ChildResult child = RunInChild(RunAs::kUnprivileged, [&] {
    const NamedFolder named = ResolveNamedFolder(folder);
    return named.path + "|" + std::to_string(named.error);
  });
  ASSERT_TRUE(child.ok) << child.output;
  EXPECT_EQ(child.output, folder + "|" + std::to_string(EACCES));
}

}  // namespace
}  // namespace verlamo
