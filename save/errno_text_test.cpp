#include "save/errno_text.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace verlamo {
namespace {

struct ErrnoCase {
  int number;
  const char* text;
};

TEST(ErrnoTextTest, KernelDescriptions) {
  // The numbers come from <cerrno> where one exists, so a table shifted by
  // one row, or built for another architecture's numbering, shows up here.
  const ErrnoCase cases[] = {
      {0, "Success"},
      {EPERM, "Operation not permitted"},
      {ENOENT, "No such file or directory"},
      {EIO, "I/O error"},
      {EAGAIN, "Try again"},
      {ENOMEM, "Out of memory"},
      {EACCES, "Permission denied"},
      {EEXIST, "File exists"},
      {ENOTDIR, "Not a directory"},
      {EISDIR, "Is a directory"},
      {ENFILE, "File table overflow"},
      {EMFILE, "Too many open files"},
      {ETXTBSY, "Text (code segment) file busy"},
      {ENOSPC, "No space left on device"},
      {EROFS, "Read-only file system"},
      {EDEADLK, "Resource deadlock would occur"},
      {ENAMETOOLONG, "File name too long"},
      {ELOOP, "Too many symbolic links encountered"},
      {ENOMSG, "No message of desired type"},
      {EBFONT, "Bad font file format"},
      {EOPNOTSUPP, "Operation not supported on transport endpoint"},
      {EDQUOT, "Quota exceeded"},
      {EMEDIUMTYPE, "Wrong medium type"},
  };
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(ErrnoText(c.number), c.text) << "errno " << c.number;
  }
  // The x86-64 numbers themselves, not only the libc names for them.
  EXPECT_EQ(ErrnoText(35), "Resource deadlock would occur");
  EXPECT_EQ(ErrnoText(122), "Quota exceeded");
  EXPECT_EQ(ErrnoText(124), "Wrong medium type");
}

TEST(ErrnoTextTest, NumbersWithoutDescription) {
  const ErrnoCase cases[] = {
      {125, "Unknown Error (125)"},  // first past the table
      {4095, "Unknown Error (4095)"},
      {-1, "Unknown Error (-1)"},
      {-2147483647 - 1, "Unknown Error (-2147483648)"},
      // Gaps the kernel leaves: only aliases (EWOULDBLOCK, EDEADLOCK) sit there.
      {41, "Unknown Error (41)"},
      {58, "Unknown Error (58)"},
  };
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(ErrnoText(c.number), c.text) << "errno " << c.number;
  }
}

}  // namespace
}  // namespace verlamo
