#pragma once
// The print form's output forms besides the indented text: each one an
// EntrySink that writes into a FormBuffer as the entries come, holding
// nothing but what the depth of the tree needs (the names of the folders
// on the way down, for CSV's paths).
//
// Each writes a complete document once End is called, also when the walk
// was stopped (what was listed by then); the chosen folder's line, or the
// document's head, comes with Begin.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "listing/forms/entry.h"
#include "listing/forms/form_parts.h"

namespace verlamo {

/// The text form (TextForm: the window's lines, each handed to `line`)
/// with each file's size, or folder's total, after its name ("  [SIZE]")
/// and the report as two more lines, as the options ask.
std::unique_ptr<EntrySink> MakeCountedTextForm(const FormOptions& options, std::string indent_unit,
                                               std::function<void(std::string_view line)> line);

/// The header line, then per entry the connectors of its ancestors and its
/// own ("├── " or "└── ", "│" + two U+00A0 + " " or four spaces; ASCII:
/// "|-- ", "`-- ", "|   ") and the name.
std::unique_ptr<EntrySink> MakeTreeForm(const FormOptions& options, FormBuffer& out);

/// One JSON array: the chosen folder as a directory object holding the
/// tree, then the report object. Entry objects one a line.
std::unique_ptr<EntrySink> MakeJsonForm(const FormOptions& options, FormBuffer& out);

/// One self-contained HTML page: the chosen folder as title and heading,
/// the tree as nested lists, each folder a <details open>.
std::unique_ptr<EntrySink> MakeHtmlForm(const FormOptions& options, FormBuffer& out);

/// A nested Markdown bullet list, two spaces a level: the chosen folder,
/// its entries below it.
std::unique_ptr<EntrySink> MakeMarkdownForm(const FormOptions& options, FormBuffer& out);

/// CSV (RFC 4180, CRLF line ends): path,type,size,modified, then one row per
/// entry. Needs every entry's status.
std::unique_ptr<EntrySink> MakeCsvForm(const FormOptions& options, FormBuffer& out);

}  // namespace verlamo
