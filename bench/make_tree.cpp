// Builds a deterministic test tree: every folder holds ten files, and
// folders are added breadth first, up to ten per folder, until the tree has
// the asked number of entries below its root. Names are 3 to 22 bytes of
// ASCII made from syllables, digits and separators, as people name things.
// With "flat", every entry is a file in ROOT itself (a mail store, a cache,
// a camera dump). With "gitignore", every folder also holds a .gitignore
// of a few rules of the usual kinds (not counted in ENTRIES): a suffix, a
// negation, an anchored name of one of its files, folder-only patterns and
// "**" patterns; they leave out about one file in seven. The names are
// those of the tree without.
//
// With "deep", ENTRIES is a depth: a chain of that many folders of one
// byte's name, each holding twenty empty folders beside the next (a deep
// build tree, a nested archive).
//
//   make_tree ROOT ENTRIES [flat|gitignore|deep]
//
// ROOT must not exist yet. The same ENTRIES always gives the same tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <set>
#include <string>
#include <unordered_set>

namespace {

constexpr int kFilesPerFolder = 10;
constexpr int kFoldersPerFolder = 10;

// splitmix64: small, fast and the same on every machine.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
};

const char* const kSyllables[] = {"ka", "ro", "mi", "ten", "sa", "lo",  "ver", "an",  "do",  "ki",
                                  "ne", "po", "ri", "shu", "ta", "zen", "mo",  "lu",  "be",  "ga",
                                  "fi", "no", "ha", "re",  "ya", "tor", "el",  "qui", "bra", "sto"};
const char* const kWords[] = {"report",  "notes",  "draft",   "final",   "backup", "photo", "IMG",  "scan",
                              "invoice", "budget", "src",     "lib",     "docs",   "test",  "data", "old",
                              "new",     "misc",   "archive", "project", "music",  "video"};
const char* const kExtensions[] = {".txt",  ".jpg", ".png",  ".pdf",  ".cpp",    ".h",   ".md",
                                   ".json", ".mp3", ".docx", ".xlsx", ".tar.gz", ".log", ".csv"};
const char kSeparators[] = {'_', '-', ' ', '.'};

template <class T, std::size_t N>
const T& Pick(Random& r, const T (&items)[N]) {
  return items[r.Below(static_cast<int>(N))];
}

std::string MakeName(Random& r, bool file) {
  const std::size_t length = 3 + static_cast<std::size_t>(r.Below(20));  // 3..22
  std::string ext = file ? Pick(r, kExtensions) : "";
  if (ext.size() + 2 > length) ext.clear();
  const std::size_t stem = length - ext.size();
  std::string name = r.Below(3) == 0 ? Pick(r, kWords) : Pick(r, kSyllables);
  while (name.size() < stem) {
    const int kind = r.Below(6);
    if (kind == 0 && name.size() + 2 < stem) {
      name += kSeparators[r.Below(file ? 4 : 3)];
    } else if (kind == 1) {
      name += static_cast<char>('0' + r.Below(10));
    } else {
      name += Pick(r, kSyllables);
    }
  }
  name.resize(stem);
  // Trailing separators look like typing slips; end on a letter.
  if (name.back() == ' ' || name.back() == '.' || name.back() == '-' || name.back() == '_') name.back() = 'x';
  if (r.Below(4) == 0) name[0] = static_cast<char>(name[0] >= 'a' && name[0] <= 'z' ? name[0] - 32 : name[0]);
  return name + ext;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "make_tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool flat = argc == 4 && std::strcmp(argv[3], "flat") == 0;
  const bool gitignore = argc == 4 && std::strcmp(argv[3], "gitignore") == 0;
  const bool deep = argc == 4 && std::strcmp(argv[3], "deep") == 0;
  if (argc != 3 && !flat && !gitignore && !deep) {
    std::fprintf(stderr, "usage: make_tree ROOT ENTRIES [flat|gitignore|deep]\n");
    return 2;
  }
  const std::string root = argv[1];
  const long target = std::atol(argv[2]);
  if (mkdir(root.c_str(), 0755) != 0) Fail(root);
  Random random{static_cast<std::uint64_t>(target)};
  if (deep) {
    constexpr int kBeside = 20;
    long entries = 0;
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (long level = 0; level < target; ++level) {
      if (fd < 0) Fail(root);
      for (int i = 0; i < kBeside; ++i) {
        const std::string name = "e" + std::to_string(i);
        if (mkdirat(fd, name.c_str(), 0755) != 0) Fail(name);
      }
      if (mkdirat(fd, "d", 0755) != 0) Fail("d");
      const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
      entries += kBeside + 1;
    }
    if (fd >= 0) close(fd);
    std::printf("%ld\n", entries);
    return 0;
  }
  if (flat) {
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) Fail(root);
    std::unordered_set<std::string> used;
    used.reserve(static_cast<std::size_t>(target));
    for (long i = 0; i < target; ++i) {
      std::string name = MakeName(random, true);
      // Far more names than syllable mixes: number the repeats.
      for (long n = 2; !used.insert(name).second; ++n) name = MakeName(random, true) + "~" + std::to_string(n);
      const int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (f < 0) Fail(root + "/" + name);
      close(f);
    }
    close(fd);
    std::printf("%ld\n", target);
    return 0;
  }

  struct Pending {
    std::string path;
    std::set<std::string> used;  // names in the folder, files and folders
  };
  std::deque<Pending> queue;
  long entries = 0;
  auto fill = [&](const std::string& path, std::set<std::string>& used) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) Fail(path);
    std::string first;
    for (int i = 0; i < kFilesPerFolder; ++i) {
      std::string name;
      do name = MakeName(random, true);
      while (!used.insert(name).second);
      const int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (f < 0) Fail(path + "/" + name);
      close(f);
      ++entries;
      if (i == 0) first = name;
    }
    // No draw from the random stream: the tree is the same as without.
    if (gitignore) {
      const std::string rules = "# made by make_tree\n*.log\n!" + std::string(kWords[entries % std::size(kWords)]) +
                                "*.log\n/" + first + "\ntmp*/\n**/cache/\ndocs/**/*.bak\n";
      const int f = openat(fd, ".gitignore", O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (f < 0 || write(f, rules.data(), rules.size()) != static_cast<ssize_t>(rules.size())) {
        Fail(path + "/.gitignore");
      }
      close(f);
    }
    close(fd);
  };
  queue.push_back({root, {}});
  fill(root, queue.back().used);
  // A folder costs its own line and its ten files.
  while (!queue.empty() && entries + 1 + kFilesPerFolder <= target) {
    Pending here = std::move(queue.front());
    queue.pop_front();
    for (int i = 0; i < kFoldersPerFolder && entries + 1 + kFilesPerFolder <= target; ++i) {
      std::string name;
      do name = MakeName(random, false);
      while (!here.used.insert(name).second);
      const std::string path = here.path + "/" + name;
      if (mkdir(path.c_str(), 0755) != 0) Fail(path);
      ++entries;
      queue.push_back({path, {}});
      fill(path, queue.back().used);
    }
  }
  std::printf("%ld\n", entries);
  return 0;
}
