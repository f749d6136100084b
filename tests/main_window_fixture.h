#pragma once
// A test fixture holding the program's application object and its main
// window, set up as the program's start-up does, shown and mapped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/unit1.h"
#include "tests/gui_support.h"

namespace guitest {

class MainWindowTest : public testing::Test {
 protected:
  explicit MainWindowTest(const char* program_path = "gui_tests") : argv0_(const_cast<char*>(program_path)) {}

  void SetUp() override {
    app_.SetRequireFormDescriptions(true);
    app_.SetScaled(true);
    app_.Initialize();
    form_ = &app_.CreateForm<verlamo::TForm1>();
    form_->ShowCentred();
    ASSERT_TRUE(WaitUntil([&] { return gtk_widget_get_mapped(form_->Window()); }));
    Settle();
  }
  void TearDown() override {
    if (!temp_.empty()) std::filesystem::remove_all(temp_);
  }

  /// A folder of this test's own, removed when it ends.
  const std::filesystem::path& Temp() {
    if (temp_.empty()) {
      temp_ = std::filesystem::temp_directory_path() /
              ("verlamo-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(getpid()));
      std::filesystem::remove_all(temp_);
      std::filesystem::create_directories(temp_);
    }
    return temp_;
  }
  std::string Text() { return form_->Memo1->Lines().Text(); }

  int argc_ = 1;
  char* argv0_;
  char** argv_ = &argv0_;
  tk::Application app_{&argc_, &argv_};
  verlamo::TForm1* form_ = nullptr;

 private:
  std::filesystem::path temp_;
};

}  // namespace guitest
