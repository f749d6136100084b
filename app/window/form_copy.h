#pragma once
// The text area's lines copied in another output form: what a snapshot of
// the text becomes on the clipboard.

#include <memory>
#include <string>

#include "toolkit/clipboard.h"

namespace verlamo {

/// The forms the text area's lines can be copied as.
enum class CopyForm { kTree, kMarkdown, kHtml, kJson };

/// Reads the text as a listing indented by `indent_unit` (see
/// listing/listing_reader.h) and makes it the form's document, as
/// --from-file would write it: lines end at LF, CR, CR LF and U+2029, as
/// in the text area; names are as they stand (nothing is stripped again),
/// no sizes and no count line (the JSON form has its report).
std::unique_ptr<tk::TextConversion> MakeFormCopy(CopyForm form, std::string indent_unit);

}  // namespace verlamo
