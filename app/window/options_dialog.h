#pragma once
// The listing options dialog: each listing option and output option of the
// window's listings, one control each.

#include <gtk/gtk.h>

#include <optional>

#include "app/cli/listing_choices.h"

namespace verlamo {

/// Shows the dialog modal over `parent`, filled with `choices`, and waits.
/// On OK the choices made (Meaningful); nothing on Cancel, Escape or a
/// close. A pattern the command line refuses keeps the dialog open on OK,
/// with the command line's words in it and the pattern's line selected.
/// The controls are named (gtk_widget_get_name) for the tests.
std::optional<ListingChoices> RunListingOptionsDialog(GtkWindow* parent, const ListingChoices& choices);

}  // namespace verlamo
