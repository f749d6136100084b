#include "listing/forms/listing_reader.h"

#include <utility>

namespace verlamo {
namespace {

constexpr std::string_view kNoBreakSpace = "\u00a0";

// A space, or the no-break space the tree form draws after "│": its
// length in bytes, 0 for anything else.
std::size_t BlankAt(std::string_view s, std::size_t at) {
  if (at < s.size() && s[at] == ' ') return 1;
  if (s.substr(at, kNoBreakSpace.size()) == kNoBreakSpace) return kNoBreakSpace.size();
  return 0;
}

// A column of the tree form at `at`: "│", "|" or a space, then three
// blanks, for an ancestor's column; "├──", "└──", "|--" or "`--", then a
// blank, for the line's own. Its length in bytes, 0 when none is there.
std::size_t ColumnAt(std::string_view s, std::size_t at, bool& own) {
  static constexpr std::string_view kOwn[] = {"\u251c\u2500\u2500", "\u2514\u2500\u2500", "|--", "`--"};
  for (std::string_view lead : kOwn) {
    if (s.substr(at, lead.size()) != lead) continue;
    const std::size_t blank = BlankAt(s, at + lead.size());
    if (blank == 0) return 0;
    own = true;
    return lead.size() + blank;
  }
  static constexpr std::string_view kAncestor[] = {"\u2502", "|"};
  std::size_t n = 0;
  for (std::string_view lead : kAncestor) {
    if (s.substr(at, lead.size()) == lead) n = lead.size();
  }
  if (n == 0) n = BlankAt(s, at);
  if (n == 0) return 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t blank = BlankAt(s, at + n);
    if (blank == 0) return 0;
    n += blank;
  }
  own = false;
  return n;
}

}  // namespace

ReadLine ReadListingLine(std::string_view line, std::string_view indent_unit) {
  // A line of the tree form: ancestors' columns, then its own connector.
  std::size_t at = 0, columns = 0;
  bool own = false;
  while (!own) {
    const std::size_t n = ColumnAt(line, at, own);
    if (n == 0) break;
    at += n;
    ++columns;
  }
  if (own) return {columns, line.substr(at)};
  ReadLine read{0, line};
  if (indent_unit.empty()) return read;
  while (read.name.substr(0, indent_unit.size()) == indent_unit) {
    read.name.remove_prefix(indent_unit.size());
    ++read.depth;
  }
  return read;
}

std::size_t LevelTracker::Next(std::size_t depth) {
  // A line without indent is one of the top's, as if it had one unit.
  if (depth == 0) depth = 1;
  while (!path_.empty() && path_.back() >= depth) path_.pop_back();
  path_.push_back(depth);
  return path_.size();
}

void LastMarks::Line(std::string_view line) {
  if (!top_seen_) {
    top_seen_ = true;
    return;
  }
  const std::size_t level = levels_.Next(ReadListingLine(line, indent_unit_).depth);
  // A line's level is at most one below the line before, so open_ (one
  // per level down to the line before) reaches at least level - 1.
  if (open_.size() >= level) marks_[open_[level - 1]] = false;
  open_.resize(level);
  open_[level - 1] = marks_.size();
  marks_.push_back(true);
}

ListingReader::ListingReader(std::string indent_unit, EntrySink& sink, const LastMarks* last)
    : indent_unit_(std::move(indent_unit)), sink_(sink), last_(last) {}

void ListingReader::Line(std::string_view line) {
  if (!begun_) {
    begun_ = true;
    sink_.Begin(line);
    return;
  }
  const ReadLine read = ReadListingLine(line, indent_unit_);
  const std::size_t level = levels_.Next(read.depth);
  if (held_) Emit(level > held_level_);
  while (open_ >= level) sink_.LeaveFolder(open_--);
  held_ = true;
  held_level_ = level;
  held_name_.assign(read.name);
}

void ListingReader::Emit(bool folder) {
  ListedEntry entry;
  entry.level = held_level_;
  entry.name = held_name_;
  entry.kind = folder ? EntryKind::kFolder : EntryKind::kFile;
  entry.last = last_ != nullptr && index_ < last_->Count() && last_->Last(index_);
  sink_.Entry(entry);
  ++index_;
  held_ = false;
  if (folder) {
    sink_.EnterFolder(held_level_);
    open_ = held_level_;
  }
}

void ListingReader::End() {
  if (!begun_) {
    begun_ = true;
    sink_.Begin(std::string_view());
  }
  if (held_) Emit(false);
  while (open_ > 0) sink_.LeaveFolder(open_--);
  sink_.End(true);
}

}  // namespace verlamo
