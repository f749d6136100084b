#include "listing/rules/git_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace verlamo::git {
namespace {

// Names are found by 31-bit offsets; git's own limit on entries keeps any
// real index far smaller.
constexpr std::size_t kMostIndexBytes = std::size_t{1} << 31;

std::uint32_t Be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint64_t Be64(const unsigned char* p) { return std::uint64_t{Be32(p)} << 32 | Be32(p + 4); }

// git's variable-length number of a version 4 index; nullopt on overflow
// or at the end.
std::optional<std::uint64_t> Varint(const unsigned char*& p, const unsigned char* end) {
  if (p >= end) return std::nullopt;
  unsigned char c = *p++;
  std::uint64_t value = c & 127;
  while ((c & 128) != 0) {
    ++value;
    if (value == 0 || (value >> 57) != 0 || p >= end) return std::nullopt;
    c = *p++;
    value = (value << 7) + (c & 127);
  }
  return value;
}

// The set bits of a run-length compressed ("EWAH") bitmap as git writes
// it; false when it is cut short.
template <class Fn>
bool EachBit(const unsigned char*& p, const unsigned char* end, Fn&& fn) {
  if (end - p < 8) return false;
  const std::uint32_t words = Be32(p + 4);
  p += 8;
  if (static_cast<std::size_t>(end - p) < std::size_t{words} * 8 + 4) return false;
  const unsigned char* const w = p;
  std::uint64_t bit = 0;
  for (std::uint32_t i = 0; i < words;) {
    const std::uint64_t marker = Be64(w + std::size_t{i} * 8);
    const std::uint64_t run = (marker >> 1) & 0xFFFFFFFFu;
    const std::uint64_t literals = marker >> 33;
    if ((marker & 1) != 0) {
      for (std::uint64_t b = 0; b < run * 64; ++b) fn(bit + b);
    }
    bit += run * 64;
    ++i;
    for (std::uint64_t k = 0; k < literals && i < words; ++k, ++i) {
      const std::uint64_t word = Be64(w + std::size_t{i} * 8);
      for (unsigned b = 0; b < 64; ++b) {
        if ((word >> b & 1) != 0) fn(bit + b);
      }
      bit += 64;
    }
  }
  p += std::size_t{words} * 8 + 4;
  return true;
}

// One file's names: each zero-terminated at `base` + its offset.
struct Parsed {
  const char* base = nullptr;
  std::vector<std::uint32_t> names;  // in the file's order
  bool split = false;
  std::string shared;         // the shared part's name, in hex
  std::vector<bool> deleted;  // of the shared part's entries, by position
  std::size_t replacing = 0;  // the first entries replace shared ones
};

const char kHex[] = "0123456789abcdef";

// One index file's names, and its link to a shared part. False when it
// is not an index git would read.
bool Parse(std::string_view bytes, std::size_t hash_size, std::deque<Index::Mapping>& maps, Parsed& out) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 + hash_size || bytes.size() > kMostIndexBytes || std::memcmp(begin, "DIRC", 4) != 0)
    return false;
  const std::uint32_t version = Be32(begin + 4);
  if (version < 2 || version > 4) return false;
  const std::uint32_t count = Be32(begin + 8);
  const unsigned char* const end = begin + bytes.size() - hash_size;  // before the checksum
  const unsigned char* p = begin + 12;
  const std::size_t fixed = 40 + hash_size + 2;  // the status, the object name, the flags
  out.names.reserve(count);
  // Version 4: each name is the one before with its end cut and a new end put on.
  char* arena = nullptr;
  std::size_t used = 0;
  out.base = bytes.data();
  if (version == 4) {
    // The names' whole size first: the arena then never moves nor copies
    // what it holds.
    std::size_t total = 0;
    std::size_t length = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (static_cast<std::size_t>(end - p) < fixed) return false;
      const unsigned char* name = p + fixed + ((p[fixed - 2] & 0x40) != 0 ? 2 : 0);
      const std::optional<std::uint64_t> cut = Varint(name, end);
      if (!cut || *cut > length) return false;
      const void* zero = std::memchr(name, 0, static_cast<std::size_t>(end - name));
      if (zero == nullptr) return false;
      length = length - *cut + static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - name);
      total += length + 1;
      if (total > kMostIndexBytes) return false;
      p = static_cast<const unsigned char*>(zero) + 1;
    }
    p = begin + 12;
    // Anonymous memory in large pages where the system has them: a big
    // index's names fill tens of megabytes at once.
    void* const region = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return false;
    maps.emplace_back(region, total);
    madvise(region, total, MADV_HUGEPAGE);
    arena = static_cast<char*>(region);
    out.base = arena;
  }
  std::size_t previous_offset = 0;
  std::size_t previous_length = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (static_cast<std::size_t>(end - p) < fixed) return false;
    const std::uint16_t flags = static_cast<std::uint16_t>(p[fixed - 2] << 8 | p[fixed - 1]);
    const unsigned char* name = p + fixed;
    if ((flags & 0x4000) != 0) {
      if (version < 3) return false;
      name += 2;
    }
    if (version == 4) {
      const std::uint64_t cut = *Varint(name, end);  // checked above
      const auto* const stop =
          static_cast<const unsigned char*>(std::memchr(name, 0, static_cast<std::size_t>(end - name)));
      const std::size_t kept = previous_length - static_cast<std::size_t>(cut);
      const std::size_t suffix = static_cast<std::size_t>(stop - name);
      std::memmove(arena + used, arena + previous_offset, kept);
      std::memcpy(arena + used + kept, name, suffix);
      arena[used + kept + suffix] = '\0';
      out.names.push_back(static_cast<std::uint32_t>(used));
      previous_offset = used;
      previous_length = kept + suffix;
      used += previous_length + 1;
      p = stop + 1;
      continue;
    }
    std::size_t length = flags & 0xFFF;
    if (static_cast<std::size_t>(end - name) <= length) return false;
    if (length == 0xFFF) {
      const void* zero = std::memchr(name + length, 0, static_cast<std::size_t>(end - name) - length);
      if (zero == nullptr) return false;
      length = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - name);
    } else if (name[length] != 0) {
      return false;
    }
    out.names.push_back(static_cast<std::uint32_t>(reinterpret_cast<const char*>(name) - bytes.data()));
    // Padded with 1 to 8 zeros to a multiple of 8 bytes.
    const std::size_t size = (static_cast<std::size_t>(name - p) + length + 8) & ~std::size_t{7};
    if (static_cast<std::size_t>(end - p) < size) return false;
    p += size;
  }

  // The extensions; only the split index's link is wanted.
  while (end - p >= 8) {
    const std::uint32_t size = Be32(p + 4);
    const unsigned char* const start = p + 8;
    if (static_cast<std::size_t>(end - start) < size) return false;
    if (std::memcmp(p, "link", 4) == 0) {
      const unsigned char* data = start;
      const unsigned char* const stop = start + size;
      if (size < hash_size) return false;
      bool any = false;
      for (std::size_t b = 0; b < hash_size; ++b) {
        out.shared += kHex[data[b] >> 4];
        out.shared += kHex[data[b] & 15];
        any = any || data[b] != 0;
      }
      data += hash_size;
      out.split = any;
      if (any && data < stop) {
        if (!EachBit(data, stop,
                     [&](std::uint64_t bit) {
                       if (out.deleted.size() <= bit) out.deleted.resize(bit + 1);
                       out.deleted[bit] = true;
                     }) ||
            !EachBit(data, stop, [&](std::uint64_t) { ++out.replacing; })) {
          return false;
        }
      }
    }
    p = start + size;
  }
  return out.replacing <= out.names.size();
}

// The file mapped, not read: a big index is looked at only where the
// walk asks, and takes no memory of its own.
std::string_view Map(const std::string& path, std::deque<Index::Mapping>& maps) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st;
  void* p = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) <= kMostIndexBytes) {
    p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (p == MAP_FAILED) return {};
  maps.emplace_back(p, static_cast<std::size_t>(st.st_size));
  return {static_cast<const char*>(p), static_cast<std::size_t>(st.st_size)};
}

}  // namespace

Index::Mapping::~Mapping() {
  if (address != nullptr) munmap(address, size);
}

bool Index::Load(const std::string& path, std::size_t hash_size) {
  maps_.clear();
  names_.clear();
  first_ = second_ = nullptr;
  const std::string_view bytes = Map(path, maps_);
  Parsed main;
  if (bytes.empty() || !Parse(bytes, hash_size, maps_, main)) return false;
  if (!main.split) {
    first_ = main.base;
    names_ = std::move(main.names);
  } else {
    const std::size_t slash = path.rfind('/');
    const std::string shared_path =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "sharedindex." + main.shared;
    const std::string_view shared_bytes = Map(shared_path, maps_);
    Parsed shared;
    if (shared_bytes.empty() || !Parse(shared_bytes, hash_size, maps_, shared) || shared.split) return false;
    // The shared part's names as they are, the split part's marked.
    first_ = shared.base;
    second_ = main.base;
    names_.reserve(shared.names.size() + main.names.size() - main.replacing);
    for (std::size_t i = 0; i < shared.names.size(); ++i) {
      if (i >= main.deleted.size() || !main.deleted[i]) names_.push_back(shared.names[i]);
    }
    const std::size_t kept = names_.size();
    for (std::size_t i = main.replacing; i < main.names.size(); ++i) names_.push_back(main.names[i] | kSecond);
    std::inplace_merge(names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(kept), names_.end(),
                       [this](std::uint32_t a, std::uint32_t b) { return std::strcmp(Name(a), Name(b)) < 0; });
  }
  const auto before = [this](std::uint32_t a, std::uint32_t b) { return std::strcmp(Name(a), Name(b)) < 0; };
  if (!std::is_sorted(names_.begin(), names_.end(), before)) std::sort(names_.begin(), names_.end(), before);
  return true;
}

bool Index::Tracks(std::string_view path, bool is_folder) const {
  // Names hold no zero byte: comparing them as zero-terminated strings is
  // comparing them by bytes, the shorter first.
  key_.assign(path);
  const char* const key = key_.c_str();
  auto it = std::upper_bound(names_.begin(), names_.end(), key,
                             [this](const char* k, std::uint32_t n) { return std::strcmp(k, Name(n)) < 0; });
  if (it != names_.begin() && std::strcmp(Name(*(it - 1)), key) == 0) return true;
  if (!is_folder) return false;
  key_ += '/';
  const char* const folder = key_.c_str();
  it = std::lower_bound(it, names_.end(), folder,
                        [this](std::uint32_t n, const char* k) { return std::strcmp(Name(n), k) < 0; });
  return it != names_.end() && std::strncmp(Name(*it), folder, key_.size()) == 0;
}

}  // namespace verlamo::git
