// One owner per resource: an adopted reference is the only one, so the
// object is finalised when its holder goes; before-events work is removed
// when its holder goes; a main-loop source ends with its holder, and the
// application's deferred calls with the application.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "app/window/main_form.h"
#include "tests/gui_support.h"
#include "toolkit/application.h"
#include "toolkit/gobject_ref.h"
#include "toolkit/owned_source.h"

namespace tk {
namespace {

// An application object of the test's own, the program's name its one
// argument.
struct OwnApplication {
  int argc = 1;
  char arg0[10] = "gui_tests";
  char* args[2] = {arg0, nullptr};
  char** argv = args;
  Application app{&argc, &argv};
};

// Counts finalisations of the objects it watches.
struct Finalised {
  int count = 0;
  void Watch(gpointer object) { g_object_weak_ref(G_OBJECT(object), &Finalised::Notify, this); }
  static void Notify(gpointer self, GObject*) { ++static_cast<Finalised*>(self)->count; }
};

TEST(RefTest, AdoptTakesOverTheOnlyReference) {
  Finalised finalised;
  {
    GObject* plain = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    finalised.Watch(plain);
    Ref<GObject> ref = Ref<GObject>::Adopt(plain);
    EXPECT_EQ(plain->ref_count, 1u);
  }
  EXPECT_EQ(finalised.count, 1);
  {
    // As the icon is loaded.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_NE(loader, nullptr);
    finalised.Watch(loader);
    Ref<GdkPixbufLoader> ref = Ref<GdkPixbufLoader>::Adopt(loader);
    EXPECT_EQ(G_OBJECT(loader)->ref_count, 1u);
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  EXPECT_EQ(finalised.count, 2);
  {
    // A floating reference is sunk into the holder's, not added to.
    GtkObject* floating = gtk_adjustment_new(0, 0, 1, 1, 1, 0);
    ASSERT_TRUE(g_object_is_floating(floating));
    finalised.Watch(floating);
    Ref<GtkObject> ref = Ref<GtkObject>::Adopt(floating);
    EXPECT_FALSE(g_object_is_floating(floating));
    EXPECT_EQ(G_OBJECT(floating)->ref_count, 1u);
  }
  EXPECT_EQ(finalised.count, 3);
}

TEST(RefTest, AMovedReferenceIsReleasedOnceByItsLastHolder) {
  Finalised finalised;
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  finalised.Watch(object);
  {
    Ref<GObject> first = Ref<GObject>::Adopt(object);
    Ref<GObject> second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    Ref<GObject> third;
    third = std::move(second);
    EXPECT_EQ(third.get(), object);
    EXPECT_EQ(object->ref_count, 1u);
  }
  EXPECT_EQ(finalised.count, 1);
}

TEST(BeforeEventsTest, WorkRunsWhileItsHolderLives) {
  OwnApplication own;
  Application& app = own.app;
  int first = 0, second = 0;
  Application::BeforeEvents kept;
  {
    Application::BeforeEvents gone = app.AddBeforeEvents([&] { ++first; });
    kept = app.AddBeforeEvents([&] { ++second; });
    app.RunBeforeEvents();
  }
  app.RunBeforeEvents();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  Application::BeforeEvents moved(std::move(kept));
  app.RunBeforeEvents();
  EXPECT_EQ(second, 3);
  moved = Application::BeforeEvents();
  app.RunBeforeEvents();
  EXPECT_EQ(second, 3);
}

TEST(RefTest, ACursorIsCountedAsACursor) {
  GdkCursor* cursor = gdk_cursor_new(GDK_WATCH);
  const guint created = cursor->ref_count;  // GDK may keep one of its own
  gdk_cursor_ref(cursor);                   // ours, to look at it after the holders
  {
    Ref<GdkCursor> owner = Ref<GdkCursor>::Adopt(cursor);
    EXPECT_EQ(cursor->ref_count, created + 1);
    {
      Ref<GdkCursor> shared = Ref<GdkCursor>::Share(cursor);
      EXPECT_EQ(cursor->ref_count, created + 2);
    }
    EXPECT_EQ(cursor->ref_count, created + 1);
  }
  EXPECT_EQ(cursor->ref_count, created);
  gdk_cursor_unref(cursor);
}

// Turns the default main context until `done` holds; false after 5 s.
bool TurnLoopUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Turns the loop until nothing is left to dispatch at once.
void DrainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(OwnedSourceTest, RunsUntilItsFunctionSaysNoThenReleasesWhatItHolds) {
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  int runs = 0;
  OwnedSource timer = OwnedSource::Timer(std::chrono::milliseconds(0), [&runs, held] { return ++runs < 3; });
  held.reset();
  ASSERT_TRUE(TurnLoopUntil([&] { return !timer.Pending(); })) << "the timer was still pending after 5 s";
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(watch.expired());
}

TEST(OwnedSourceTest, AHolderThatGoesFirstEndsItsSource) {
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  bool ran = false;
  {
    OwnedSource idle = OwnedSource::Idle([&ran, held] {
      ran = true;
      return false;
    });
    held.reset();
    EXPECT_TRUE(idle.Pending());
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  DrainLoop();
  EXPECT_FALSE(ran);

  // Moved: the new holder owns it; given another: the old one ends.
  int first = 0, second = 0;
  OwnedSource a = OwnedSource::Idle([&first] {
    ++first;
    return true;
  });
  OwnedSource b(std::move(a));
  EXPECT_FALSE(a.Pending());
  ASSERT_TRUE(TurnLoopUntil([&] { return first > 0; })) << "the moved source never ran";
  b = OwnedSource::Idle([&second] {
    ++second;
    return false;
  });
  const int first_runs = first;
  ASSERT_TRUE(TurnLoopUntil([&] { return !b.Pending(); })) << "the second source was still pending after 5 s";
  EXPECT_EQ(first, first_runs);
  EXPECT_EQ(second, 1);
}

TEST(OwnedSourceTest, AFunctionMayEndItsOwnSource) {
  int runs = 0;
  OwnedSource self;
  self = OwnedSource::Idle([&] {
    ++runs;
    self.Cancel();
    return true;  // ignored: the source has ended
  });
  ASSERT_TRUE(TurnLoopUntil([&] { return runs > 0; })) << "the source never ran";
  DrainLoop();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(self.Pending());
}

// The windows leave the screen with the application, not with the process:
// a thread blocked in a file system that does not answer can keep the
// process, and its connection to the display, long after.
TEST(ApplicationWindowsTest, LeaveTheScreenWithTheApplication) {
  unsigned long xid = 0;
  {
    OwnApplication own;
    verlamo::TForm1& form = own.app.CreateForm<verlamo::TForm1>();
    form.ShowCentred();
    ASSERT_TRUE(guitest::WaitUntil([&] { return gtk_widget_get_mapped(form.Window()); }));
    gdk_flush();
    xid = guitest::ServerWindowOf(form.Window());
    ASSERT_TRUE(guitest::OnTheServer(xid));
  }
  EXPECT_FALSE(guitest::OnTheServer(xid));
}

TEST(ApplicationDeferredCallsTest, EndWithTheApplication) {
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  int ran = 0;
  {
    OwnApplication own;
    Application& app = own.app;
    app.QueueAsyncCall([&ran, held] { ++ran; });
    app.RunLater([&ran, held] { ++ran; });
    app.Hold(OwnedSource::Timer(std::chrono::milliseconds(0), [&ran, held] {
      ++ran;
      return false;
    }));
    held.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  DrainLoop();
  EXPECT_EQ(ran, 0);
}

TEST(ApplicationDeferredCallsTest, RunOnceEachFromTheLoop) {
  OwnApplication own;
  Application& app = own.app;
  int async = 0, later = 0;
  app.QueueAsyncCall([&async] { ++async; });
  app.RunLater([&later] { ++later; });
  ASSERT_TRUE(TurnLoopUntil([&] { return async > 0 && later > 0; })) << "a deferred call did not run within 5 s";
  DrainLoop();
  EXPECT_EQ(async, 1);
  EXPECT_EQ(later, 1);
}

}  // namespace
}  // namespace tk
