// Entry point of the in-process GUI tests: real GTK widgets on the X
// server named by DISPLAY. gtk_test_init makes every GLib and GTK warning
// fatal, so a warning fails the test that caused it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests re-run this binary for one test, so GTK starts afresh there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  gtk_test_init(&argc, &argv, nullptr);
  return RUN_ALL_TESTS();
}
