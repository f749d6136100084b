// One owner per resource: an adopted reference is the only one, so the
// object is finalised when its holder goes; before-events work is removed
// when its holder goes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <utility>

#include "toolkit/application.h"
#include "toolkit/gobject_ref.h"

namespace tk {
namespace {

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
  int argc = 1;
  char arg0[] = "gui_tests";
  char* args[] = {arg0, nullptr};
  char** argv = args;
  Application app(&argc, &argv);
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

}  // namespace
}  // namespace tk
