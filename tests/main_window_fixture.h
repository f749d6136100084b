#pragma once
// A test fixture holding the program's application object and its main
// window, set up as the program's start-up does, shown and mapped.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/window/main_form.h"
#include "tests/gui_support.h"
#include "tests/support/test_support.h"

namespace guitest {

class MainWindowTest : public testing::Test {
 protected:
  explicit MainWindowTest(const char* program_path = "gui_tests") : argv0_(const_cast<char*>(program_path)) {}

  void SetUp() override {
    app_.Initialize();
    form_ = &app_.CreateForm<verlamo::TForm1>();
    form_->ShowCentred();
    ASSERT_TRUE(WaitUntil([&] { return gtk_widget_get_mapped(form_->Window()); }));
    Settle();
  }
  /// A folder of this test's own, removed when it ends.
  const std::filesystem::path& Temp() {
    if (!temp_) {
      temp_.emplace();
      temp_path_ = temp_->path();
    }
    return temp_path_;
  }
  std::string Text() { return form_->Memo1->Lines().Text(); }
  /// Runs `fn` as the event loop runs a handler that fails: returns the
  /// error dialog's message (empty when none came), answered with OK.
  std::string Raised(const std::function<void()>& fn) {
    std::string text;
    AnswerMessage(text);
    app_.Guard(fn);
    return text;
  }

  int argc_ = 1;
  char* argv0_;
  char** argv_ = &argv0_;
  tk::Application app_{&argc_, &argv_};
  verlamo::TForm1* form_ = nullptr;

 private:
  std::optional<verlamo::testutil::TempDir> temp_;
  std::filesystem::path temp_path_;
};

}  // namespace guitest
