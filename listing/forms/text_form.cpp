/*
 * Sends a listing out as indented lines through callbacks: the header first, then each entry as
 * separate indent and name views if its name can stay as it is, or else as one string built in a
 * reused buffer.
 */
#include "listing/forms/text_form.h"

#include <utility>

#include "listing/forms/ext_rule.h"
#include "listing/forms/name_decoder.h"

namespace verlamo {

std::string IndentUnitFor(bool tab, int spin_value) {
  // A spin value of 0 still gives one space.
  return tab ? std::string("\t") : std::string(static_cast<std::size_t>(spin_value) + 1, ' ');
}

std::string HeaderLine(const std::string& path, const NameDecoder* decoder) {
  return decoder ? decoder->Decode(path) : path;
}

TextForm::TextForm(std::string indent_unit, LineFn append_line, std::function<bool()> strip_extension,
                   const NameDecoder* decoder, PlainLineFn plain_line)
    : indent_unit_(std::move(indent_unit)),
      append_line_(std::move(append_line)),
      plain_line_(std::move(plain_line)),
      strip_extension_(std::move(strip_extension)),
      decoder_(decoder) {}

void TextForm::Begin(std::string_view root) { append_line_(HeaderLine(std::string(root), decoder_)); }

void TextForm::Entry(const ListedEntry& entry) {
  // Level 2 with a three-space unit takes 6 characters; indents_ only grows, and shallower entries
  // use a prefix of it.
  const std::size_t indent = entry.level * indent_unit_.size();
  while (indents_.size() < indent) indents_ += indent_unit_;
  // Calling an unset std::function throws, so it is tested first.
  const bool strip = entry.kind == EntryKind::kFile && strip_extension_ && strip_extension_();
  if (plain_line_ && tk::IsPlainLine(entry.marks) && decoder_ == nullptr && !strip) {
    // The indent view can dangle once a deeper entry makes indents_ grow.
    plain_line_(std::string_view(indents_).substr(0, indent), entry.name);
    return;
  }
  line_.assign(indents_, 0, indent);
  if (decoder_ != nullptr) {
    line_ += decoder_->Decode(entry.name);
  } else {
    line_ += entry.name;
  }
  if (strip) {
    append_line_(StripExtension(line_));
  } else {
    append_line_(line_);
  }
}

}  // namespace verlamo
