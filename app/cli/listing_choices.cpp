/*
 * Moves listing settings from the command line into a set of choices that can be compared, and
 * from there into the print form's options. Meaningful clears what has no effect, so choices that
 * differ only in such settings compare equal; the two copying functions do not call it themselves.
 */
#include "app/cli/listing_choices.h"

#include <utility>

namespace verlamo {

ListingChoices ChoicesOf(const CommandLine& cl) {
  ListingChoices c;
  c.listing = cl.listing;
  c.format = cl.print.format;
  c.ascii = cl.print.ascii;
  c.report = cl.print.report;
  c.size = cl.print.size;
  c.human = cl.print.human;
  c.du = cl.print.du;
  return c;
}

bool FormTakesSize(PrintFormat format) { return format != PrintFormat::kCsv; }
bool FormTakesHuman(PrintFormat format) { return format != PrintFormat::kCsv && format != PrintFormat::kJson; }
bool FormTakesReport(PrintFormat format) { return format != PrintFormat::kCsv && format != PrintFormat::kJson; }

ListingChoices Meaningful(ListingChoices c) {
  if (c.format != PrintFormat::kTree) c.ascii = false;
  if (c.listing.sort == SortKey::kNone) c.listing.reverse = false;
  if (!FormTakesSize(c.format)) c.size = false;
  if (c.du) c.size = true;  // as --du
  // Comes after the `du` line on purpose: text form with `du` and `human` but no `size` has `size`
  // true by now and keeps `human`.
  if (!c.size || !FormTakesHuman(c.format)) c.human = false;
  if (!FormTakesReport(c.format)) c.report = false;
  return c;
}

PrintOptions PrintOptionsFor(const ListingChoices& choices, std::string folder, bool tab, int spaces, bool folders_only,
                             bool strip_extension) {
  PrintOptions o;
  o.folder = std::move(folder);
  o.tab = tab;
  o.spaces = spaces;
  o.folders_only = folders_only;
  o.strip_extension = strip_extension;
  o.listing = choices.listing;
  o.format = choices.format;
  o.ascii = choices.ascii;
  o.report = choices.report;
  o.size = choices.size;
  o.human = choices.human;
  o.du = choices.du;
  return o;
}

}  // namespace verlamo
