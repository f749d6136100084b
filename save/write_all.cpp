/*
 * Calls write(2) until the view is empty; empty input returns 0 without a call.
 */
#include "save/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace verlamo {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    // After 3 of 10 bytes, the next pass offers 7.
    if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else return n < 0 ? errno : EIO;
  }
  return 0;
}

}  // namespace verlamo
