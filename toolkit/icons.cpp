/*
 * Decodes the linked PNG images whose names carry the icon prefix and hands them to GTK as the
 * default window icons, skipping any that fail to decode.
 */
#include "toolkit/icons.h"

#include <gtk/gtk.h>

#include <string_view>

#include "toolkit/gobject_ref.h"
#include "toolkit/resources.h"

namespace tk {

void SetDefaultIconFromResources() {
  constexpr std::string_view kPrefix = "MAINICON/";
  GList* icons = nullptr;
  for (const Resource& r : LinkedResources()) {
    if (!std::string_view(r.name).starts_with(kPrefix)) continue;
    Ref<GdkPixbufLoader> loader = Ref<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader.get()) continue;
    const bool written = gdk_pixbuf_loader_write(loader.get(), r.data, r.size, nullptr);
    // Close comes first in the condition so that it runs even after a failed write; GdkPixbuf
    // requires it before the loader's last reference goes.
    if (gdk_pixbuf_loader_close(loader.get(), nullptr) && written) {
      // The loader owns the pixbuf and is released at the end of this pass, so the list takes a
      // reference of its own.
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader.get())) icons = g_list_append(icons, g_object_ref(p));
    }
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace tk
