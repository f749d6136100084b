#pragma once
// What the window's listings are made with besides its own controls: what
// is listed, and the output form with its options. The command line gives
// the first ones; the listing options dialog changes them while the
// program runs.

#include <string>

#include "app/cli/command_line.h"

namespace verlamo {

struct ListingChoices {
  ListingOptions listing;
  PrintFormat format = PrintFormat::kText;
  bool ascii = false;
  bool report = false;
  bool size = false;
  bool human = false;
  bool du = false;

  bool operator==(const ListingChoices&) const = default;
};

/// What the window form's command line chose.
ListingChoices ChoicesOf(const CommandLine& cl);

/// What a form shows of the output options; where it shows nothing of one
/// (CSV always has the sizes and never a report, JSON always the report
/// and sizes in bytes), choosing it means nothing.
bool FormTakesSize(PrintFormat format);
bool FormTakesHuman(PrintFormat format);
bool FormTakesReport(PrintFormat format);

/// The choices without what means nothing with the rest (ASCII lines but
/// for the tree form, a reverse without a sort key, human sizes without
/// sizes, ...), and with what the command line implies (totals show the
/// files' sizes too): the same listing, said one way.
ListingChoices Meaningful(ListingChoices choices);

/// The print form's options for a listing of `folder` with these choices
/// and the window's own controls.
PrintOptions PrintOptionsFor(const ListingChoices& choices, std::string folder, bool tab, int spaces, bool folders_only,
                             bool strip_extension);

}  // namespace verlamo
