#pragma once
// Reading a listing back from its lines: the text form (edited or not) or
// the tree form, turned into the entries a form takes, so any form can be
// made from text alone.
//
// The first line is the top, as it is. Each further line's level is its
// count of leading indent units, or, for a line of the tree form, its
// count of connector columns ("├── ", "│   ", "    ", ... in UTF-8 or
// ASCII); the rest of the line is the name, whatever it holds. A line
// takes as its folder the nearest line above it on the way down that is
// less deep, so a line deeper than the one before by more than one level
// is one level below it; a line with no indent reads as one unit deep.
// A line with deeper lines right below it is a folder, any other a file:
// text does not tell an empty folder from a file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "listing/forms/entry.h"

namespace verlamo {

/// How one line reads: its depth as written (indent units or connector
/// columns) and its name (a view into the line).
struct ReadLine {
  std::size_t depth = 0;
  std::string_view name;
};

/// Reads a line below the top. `indent_unit` is a tab or a run of spaces.
ReadLine ReadListingLine(std::string_view line, std::string_view indent_unit);

/// Gives each line below the top its level (1 up), keeping the depths of
/// the lines on the way down and nothing else.
class LevelTracker {
 public:
  /// The level of the next line, written at `depth`.
  std::size_t Next(std::size_t depth);

 private:
  std::vector<std::size_t> path_;  // the depths of the line's ancestors below the top
};

/// Which lines below the top are the last in their folder, worked out in a
/// pass of its own (the tree form needs to know before it writes a line):
/// one bit a line, in line order.
class LastMarks {
 public:
  explicit LastMarks(std::string indent_unit) : indent_unit_(std::move(indent_unit)) {}
  /// Each line in order, the top first.
  void Line(std::string_view line);
  bool Last(std::size_t index) const { return marks_[index]; }
  std::size_t Count() const { return marks_.size(); }

 private:
  std::string indent_unit_;
  bool top_seen_ = false;
  LevelTracker levels_;
  std::vector<std::size_t> open_;  // per level from 1: the line there that may have a sibling to come
  std::vector<bool> marks_;
};

/// Turns the lines into calls of `sink`, holding back one line (it is a
/// folder when the next line lies below it). Begin comes with the top
/// line, End with End (also when there were no lines: an empty top).
/// Entries are never marked last unless `last` is given, from a pass
/// over the same lines.
class ListingReader {
 public:
  ListingReader(std::string indent_unit, EntrySink& sink, const LastMarks* last = nullptr);
  /// Each line in order without its line end, the top first.
  void Line(std::string_view line);
  void End();
  /// The lines below the top so far.
  std::uint64_t Entries() const { return index_; }

 private:
  void Emit(bool folder);

  const std::string indent_unit_;
  EntrySink& sink_;
  const LastMarks* const last_;
  LevelTracker levels_;
  bool begun_ = false;
  bool held_ = false;  // a line waits for the next one
  std::size_t held_level_ = 0;
  std::string held_name_;
  std::size_t open_ = 0;  // folders entered and not left, the deepest at level open_
  std::uint64_t index_ = 0;
};

/// Splits bytes that come in pieces into lines at each LF: `line` gets
/// each line without it; a last line without an LF comes with Finish.
class LineSplitter {
 public:
  template <typename LineFn>
  void Take(std::string_view bytes, LineFn&& line) {
    while (!bytes.empty()) {
      const std::size_t lf = bytes.find('\n');
      if (lf == std::string_view::npos) {
        partial_ += bytes;
        return;
      }
      if (partial_.empty()) {
        line(bytes.substr(0, lf));
      } else {
        partial_ += bytes.substr(0, lf);
        line(std::string_view(partial_));
        partial_.clear();
      }
      bytes.remove_prefix(lf + 1);
    }
  }
  template <typename LineFn>
  void Finish(LineFn&& line) {
    if (!partial_.empty()) line(std::string_view(partial_));
    partial_.clear();
  }

 private:
  std::string partial_;
};

}  // namespace verlamo
