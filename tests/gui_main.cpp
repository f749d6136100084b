// Entry point of the in-process GUI tests: real GTK widgets on the X
// server named by DISPLAY. gtk_test_init makes every GLib and GTK warning
// fatal, so a warning fails the test that caused it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/gui_support.h"

namespace {

// What a test left waiting for a dialog ends with it: it can neither keep
// references into a finished test nor close a later test's dialog.
class RemovePendingAtTestEnd : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { guitest::RemovePending(); }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests re-run this binary for one test, so GTK starts afresh there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  gtk_test_init(&argc, &argv, nullptr);
  testing::UnitTest::GetInstance()->listeners().Append(new RemovePendingAtTestEnd);
  return RUN_ALL_TESTS();
}
