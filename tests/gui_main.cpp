// Entry point of the in-process GUI tests: real GTK widgets on the X
// server named by DISPLAY. gtk_test_init makes every GLib and GTK warning
// fatal, so a warning fails the test that caused it.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/gui_support.h"

namespace {

// What a test left waiting for a dialog ends with it: it can neither keep
// references into a finished test nor close a later test's dialog.
class RemovePendingAtTestEnd : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { guitest::RemovePending(); }
};

// A test that hangs would otherwise end only at ctest's timeout for the
// whole suite, saying nothing of where it stood. Past this limit the main
// thread's stack goes to standard error and the run is aborted.
constexpr auto kStallLimit = std::chrono::seconds(240);

std::atomic<std::int64_t> test_started_ns{0};  // 0 between tests
pthread_t main_thread;

class StallClock : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { test_started_ns = Now(); }
  void OnTestEnd(const testing::TestInfo&) override { test_started_ns = 0; }

 public:
  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

void PrintStack(int) {
  void* frames[64];
  static const char kHead[] = "gui_tests: the main thread's stack:\n";
  (void)!write(STDERR_FILENO, kHead, sizeof kHead - 1);
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
}

void WatchForStalls() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::int64_t started = test_started_ns;
    if (started == 0 || StallClock::Now() - started < std::chrono::nanoseconds(kStallLimit).count()) continue;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "gui_tests: %s.%s has run for %lld s; aborting\n", test ? test->test_suite_name() : "?",
                 test ? test->name() : "?", static_cast<long long>(kStallLimit.count()));
    pthread_kill(main_thread, SIGUSR2);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests re-run this binary for one test, so GTK starts afresh there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  gtk_test_init(&argc, &argv, nullptr);
  guitest::AnswerChooserComplaints();
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  listeners.Append(new RemovePendingAtTestEnd);
  listeners.Append(new StallClock);
  main_thread = pthread_self();
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not in the signal handler
  std::signal(SIGUSR2, PrintStack);
  std::thread(WatchForStalls).detach();
  return RUN_ALL_TESTS();
}
