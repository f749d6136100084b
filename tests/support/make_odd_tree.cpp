// Makes the odd-name fixture at the path given, for the tests of the
// program from the shell: make_odd_tree FOLDER (FOLDER must not exist).
#include <cstdio>
#include <exception>

#include "tests/support/test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_odd_tree FOLDER\n");
    return 2;
  }
  try {
    verlamo::testutil::MakeOddNameTree(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_odd_tree: %s\n", e.what());
    return 1;
  }
  return 0;
}
