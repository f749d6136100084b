#include "listing/run/physical_path.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace verlamo {
namespace {

using testutil::MakeDir;
using testutil::MakeFile;
using testutil::MakeLink;

// One tree with every kind of link the resolver must handle. `base` has no
// links itself (TempDir resolves it), so expected paths can be spelt out.
class PhysicalPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& b = tmp_.path();
    MakeDir(b + "/real");
    MakeFile(b + "/real/f");
    MakeDir(b + "/real/sub");
    MakeFile(b + "/real/sub/g");
    MakeLink("real", b + "/rel");
    MakeLink(b + "/real", b + "/abs");
    MakeLink(b + "//real/.", b + "/abs_odd");
    MakeLink("../../real", b + "/real/sub/up");
    MakeLink("./real/.", b + "/dot");
    MakeLink("real//sub", b + "/slashes");
    std::string high;
    for (int i = 0; i < 40; ++i) high += "../";
    MakeLink(high + b.substr(1) + "/real", b + "/high");
    MakeLink("real/f", b + "/to_file");
    MakeLink("real/sub/hop2", b + "/hop");
    MakeLink("../f", b + "/real/sub/hop2");
    // The replacement holds a link component (rel) that stays as it is.
    MakeLink(b + "/rel/sub", b + "/via");
    // c1 -> c2 -> ... -> c11 -> real: 11 links; d1 .. d12: 12 links.
    for (int i = 1; i <= 11; ++i) {
      MakeLink(i < 11 ? "c" + std::to_string(i + 1) : "real", b + "/c" + std::to_string(i));
    }
    for (int i = 1; i <= 12; ++i) {
      MakeLink(i < 12 ? "d" + std::to_string(i + 1) : "real", b + "/d" + std::to_string(i));
    }
    MakeLink("nowhere", b + "/dangling");
    // Tidied as text this names real/f, but the system finds no "gone".
    MakeLink("gone/../real/f", b + "/trick");
    MakeLink("lb", b + "/la");
    MakeLink("la", b + "/lb");
  }

  testutil::TempDir tmp_;
};

struct PathCase {
  const char* what;
  std::string in;   // below base
  std::string out;  // below base ("/x" gives base + "//x"); "=": unchanged
};

TEST_F(PhysicalPathTest, Table) {
  const PathCase cases[] = {
      {"no links", "real/sub/g", "="},
      {"no links, odd spelling", "real//./sub/", "="},
      {"relative target", "rel/sub/g", "real/sub/g"},
      {"relative target, whole path", "rel", "real"},
      {"trailing slash kept", "rel/", "real/"},
      {"absolute target", "abs/f", "real/f"},
      {"absolute target is not tidied", "abs_odd/f", "/real/./f"},
      {"dot-dot in target", "real/sub/up/sub/g", "real/sub/g"},
      {"dot in target", "dot/f", "real/f"},
      {"double slash in target", "slashes/g", "real/sub/g"},
      {"dot-dot stays at the root", "high/f", "real/f"},
      {"link to a file", "to_file", "real/f"},
      {"chain across folders", "hop", "real/f"},
      {"replacement not rescanned", "via/g", "rel/sub/g"},
      {"chain of 11", "c1/sub/g", "real/sub/g"},
      {"chain of 12", "d1/sub/g", "="},
      {"dangling link", "dangling", "="},
      {"target through a missing folder", "trick", "="},
      {"below a dangling link", "dangling/x", "="},
      {"loop", "la/f", "="},
      {"missing last component after a link", "rel/not_yet", "="},
      {"missing middle component", "nothing/rel", "="},
      {"component that is no folder", "real/f/x", "="},
  };
  const std::string& b = tmp_.path();
  for (const PathCase& c : cases) {
    const std::string in = b + "/" + c.in;
    const std::string out = c.out == "=" ? in : b + "/" + c.out;
    EXPECT_EQ(PhysicalPath(in), out) << c.what;
  }
}

TEST_F(PhysicalPathTest, RootAndSystemPaths) {
  EXPECT_EQ(PhysicalPath("/"), "/");
  EXPECT_EQ(PhysicalPath("//"), "//");
  EXPECT_EQ(PhysicalPath(""), "");
  EXPECT_EQ(PhysicalPath(tmp_.path()), tmp_.path());
}

}  // namespace
}  // namespace verlamo
