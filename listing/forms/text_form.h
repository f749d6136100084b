#pragma once
// The text form: the listing as the window shows it, one indented line per
// entry, the header line first.

#include <functional>
#include <string>
#include <string_view>

#include "listing/forms/entry.h"

namespace verlamo {

class NameDecoder;

/// One tab, or the spin box's value plus one spaces.
std::string IndentUnitFor(bool tab, int spin_value);

/// The header line for the folder at `path` (as handed to the operating
/// system): the path itself, converted for display when names need it.
std::string HeaderLine(const std::string& path, const NameDecoder* decoder);

/// A line is the entry's level times `indent_unit`, then its name (decoded
/// for display when `decoder` is set); for a file whose `strip_extension`
/// says yes (asked anew for each file line; unset means no) StripExtension
/// applies to the whole line. Begin appends the header line (HeaderLine);
/// folder boundaries and End add nothing. With `plain_line` set, the line
/// of an entry whose name is UTF-8 without a line break (ListedEntry::marks)
/// that needs no decoding and keeps its extension goes there instead, as
/// its indentation and its name, so that it is copied once and looked at
/// no more.
class TextForm : public EntrySink {
 public:
  using LineFn = std::function<void(std::string_view line)>;
  using PlainLineFn = std::function<void(std::string_view indent, std::string_view name)>;
  TextForm(std::string indent_unit, LineFn append_line, std::function<bool()> strip_extension,
           const NameDecoder* decoder, PlainLineFn plain_line = {});

  void Begin(std::string_view root) override;
  void Entry(const ListedEntry& entry) override;

 private:
  const std::string indent_unit_;
  const LineFn append_line_;
  const PlainLineFn plain_line_;
  const std::function<bool()> strip_extension_;
  const NameDecoder* const decoder_;
  std::string indents_;  // indent_unit repeated for the deepest level so far
  std::string line_;     // reused for every line
};

}  // namespace verlamo
