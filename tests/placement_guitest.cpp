// Where the window opens and how large, on the real X server.
#include <gtest/gtest.h>

#include "app/window/main_form.h"
#include "tests/gui_support.h"
#include "toolkit/density.h"

namespace verlamo {
namespace {

// Each case opens the main form on a live display and compares the geometry GDK reports with exact
// pixel values. The work area cases publish _NET_WORKAREA on the root window before Open() shows
// the form, since the expected position depends on it. The density case skips Open() because it
// also needs the form's controls.
struct Geometry {
  int x, y, width, height;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

class PlacementTest : public testing::Test {
 protected:
  // The property belongs to the root window and would outlive the case, shifting windows opened
  // later.
  void TearDown() override {
    gdk_property_delete(gdk_get_default_root_window(), gdk_atom_intern_static_string("_NET_WORKAREA"));
    gdk_flush();
  }
  // What a window manager publishes: the desktop less its panels.
  static void SetWorkArea(long x, long y, long w, long h) {
    // Format 32 data is passed as an array of long even where long is 64 bits, so the count is 4
    // elements, not bytes.
    const long v[] = {x, y, w, h};
    gdk_property_change(gdk_get_default_root_window(), gdk_atom_intern_static_string("_NET_WORKAREA"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(v), 4);
    gdk_flush();
  }
  Geometry Open() {
    TForm1& form = app_.CreateForm<TForm1>();
    form.ShowCentred();
    // A fatal assertion needs a function returning void, so this one only records the failure.
    EXPECT_TRUE(guitest::WaitUntil([&] { return gtk_widget_get_mapped(form.Window()); }));
    guitest::Settle();
    Geometry g{};
    gdk_window_get_origin(gtk_widget_get_window(form.Window()), &g.x, &g.y);
    gdk_drawable_get_size(gtk_widget_get_window(form.Window()), &g.width, &g.height);
    return g;
  }

  int argc_ = 1;
  char* argv0_ = const_cast<char*>("gui_tests");
  char** argv_ = &argv0_;
  // Declared last: it takes the addresses of argc_ and argv_, which must be initialised first.
  tk::Application app_{&argc_, &argv_};
};

TEST_F(PlacementTest, TooLargeForTheWorkAreaKeepsItsTopLeftCorner) {
  SetWorkArea(0, 40, 800, 600);
  // Centring 881 in 800 would give a negative x; the left and top edges win instead.
  EXPECT_EQ(Open(), (Geometry{0, 40, 881, 700}));
}

TEST_F(PlacementTest, CentredThenPulledInsideTheWorkArea) {
  SetWorkArea(100, 50, 1000, 800);
  // The far corner meets the area's end at 1100,850, giving 219,150; centring inside the area
  // would give about 159,100.
  EXPECT_EQ(Open(), (Geometry{1100 - 881, 850 - 700, 881, 700}));
}

// Run on an X server reporting 144 dots per inch (see tests/CMakeLists.txt).
TEST_F(PlacementTest, Dpi144ScalesTheWindowAndEveryControl) {
  ASSERT_EQ(tk::ScreenPixelsPerInch(), 144) << "this case needs an X server at 144 dpi";
  TForm1& form = app_.CreateForm<TForm1>();
  form.ShowCentred();
  ASSERT_TRUE(guitest::WaitUntil([&] { return gtk_widget_get_mapped(form.Window()); }));
  guitest::Settle();
  int w = 0, h = 0;
  gdk_drawable_get_size(gtk_widget_get_window(form.Window()), &w, &h);
  EXPECT_EQ(w, 1322);  // 881 * 1.5, rounded
  EXPECT_EQ(h, 1050);
  auto alloc = [](tk::Component* c) {
    GtkAllocation a;
    gtk_widget_get_allocation(c->Widget(), &a);
    return Geometry{a.x, a.y, a.width, a.height};
  };
  EXPECT_EQ(alloc(form.Button1), (Geometry{852, 24, 168, 38}));
  EXPECT_EQ(alloc(form.Button2), (Geometry{1044, 24, 113, 38}));
  EXPECT_EQ(alloc(form.Panel1).height, 84);
  EXPECT_EQ(alloc(form.SpinEdit1).width, 104);
  // The memo starts where Panel1's height of 84 ends.
  EXPECT_EQ(alloc(form.Memo1).y, 84);
  EXPECT_EQ(alloc(form.TabBtn).x, 62);
  EXPECT_EQ(alloc(form.DirOnly).x, 660);
}

}  // namespace
}  // namespace verlamo
