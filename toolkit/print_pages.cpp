#include "toolkit/print_pages.h"

#include <algorithm>
#include <utility>

namespace tk {

std::string_view LineAt(std::string_view text, std::size_t offset) {
  const std::size_t end = text.find('\n', offset);
  return text.substr(offset, (end == std::string_view::npos ? text.size() : end) - offset);
}

Paginator::Paginator(std::string_view text, int rows_per_page, RowsOf rows_of)
    : text_(text), rows_per_page_(std::max(1, rows_per_page)), rows_of_(std::move(rows_of)) {}

bool Paginator::Step(const std::function<bool()>& go_on) {
  while (!Done()) {
    const std::string_view line = LineAt(text_, offset_);
    const int rows = std::max(1, rows_of_(line));
    int first = 0;  // the line's first row not yet placed
    // A full page, or rows left over: the next page goes on from there.
    while (rows - first > rows_per_page_ - used_) {
      first += rows_per_page_ - used_;
      pages_.push_back({offset_, first});
      used_ = 0;
    }
    used_ += rows - first;
    offset_ += line.size() + 1;
    if (!go_on()) break;
  }
  return Done();
}

}  // namespace tk
