/*
 * Turns the text of VERLAMO_READERS into a reader count and words the complaint when the text
 * can't be used. ReadersNamed parses and keeps no state; ReadersSaid calls it and prints its
 * problem, remembering the last rejected text in a mutex-guarded static shared by the whole
 * process. A rejected value isn't fatal: the caller gets the fallback.
 */
#include "listing/walk/readers_setting.h"

#include <errno.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace verlamo {

namespace {

constexpr long kMostReaders = 64;

}  // namespace

ReadersSetting ReadersNamed(const char* value, std::size_t fallback) {
  ReadersSetting setting{fallback, {}};
  if (value == nullptr) return setting;
  char* end;
  // strtol leaves errno alone on success, so a stale ERANGE would make a good value look
  // overflowed.
  errno = 0;
  const long n = std::strtol(value, &end, 10);
  const bool number = *value != '\0' && errno == 0 && end != value && *end == '\0';
  if (number && n >= 1 && n <= kMostReaders) {
    setting.readers = static_cast<std::size_t>(n);
    return setting;
  }
  const std::string why = !number ? "is not a whole number"
                          : n < 1 ? "is below 1"
                                  : "is above " + std::to_string(kMostReaders);
  setting.problem = "VERLAMO_READERS='" + std::string(value) + "' " + why +
                    " (it takes a number of readers from 1 to " + std::to_string(kMostReaders) + "); " +
                    (fallback == 0 ? std::string("the walk sets the count itself")
                                   : "the walk uses its default of " + std::to_string(fallback));
  return setting;
}

std::size_t ReadersSaid(const char* value, std::size_t fallback, std::FILE* out) {
  ReadersSetting setting = ReadersNamed(value, fallback);
  if (setting.problem.empty()) return setting.readers;
  static std::mutex mutex;
  static std::optional<std::string> said;  // the value last said to be no number of readers
  const std::lock_guard<std::mutex> lock(mutex);
  // The value is not null here, since null gives no problem. An empty optional equals no text, so
  // even "" is said the first time.
  if (said != value) {
    said = value;
    const std::string line = "verlamo: " + setting.problem + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }
  return setting.readers;
}

}  // namespace verlamo
