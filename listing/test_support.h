#pragma once
// Helpers for the listing tests: a scoped temp folder, builders for the
// kinds of entries real disks hold, and running code in a forked child
// (optionally as user nobody) that hands back a string through a pipe.
// Every helper throws std::runtime_error when the system refuses, so a
// broken fixture fails the test instead of weakening it.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace verlamo::testutil {

/// A fresh folder below the temp folder, searchable by everyone (the
/// nobody cases must reach it), removed with all its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// Absolute, without symbolic links.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void MakeDir(const std::string& path, mode_t mode = 0755);
void MakeFile(const std::string& path, const std::string& content = "");
void MakeLink(const std::string& target, const std::string& path);
void MakeFifo(const std::string& path);
void MakeSocket(const std::string& path);
/// Names in the folder in readdir order, without "." and "..".
std::vector<std::string> ReadNames(const std::string& folder);
/// Number of open file descriptors of this process.
int CountOpenFds();

/// Length-prefixed, so lines may hold any byte.
std::string PackLines(const std::vector<std::string>& lines);
std::vector<std::string> UnpackLines(const std::string& packed);

struct ChildResult {
  bool ok = false;     // the child finished `body` and exited 0
  std::string output;  // what `body` returned, or why the child failed
};

enum class RunAs { kSameUser, kNobody };

/// Forks; the child (after dropping to uid/gid 65534 for kNobody) runs
/// `body` and sends its result back. The child never returns into the
/// test framework.
ChildResult RunInChild(RunAs who, const std::function<std::string()>& body);

}  // namespace verlamo::testutil
