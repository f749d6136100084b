#pragma once
// Pagination of a printed text: where each page starts, found in steps.
//
// Keeps one start per page and nothing of the layout, so a long text
// costs its own bytes and a few bytes a page; a page is laid out again
// when it is drawn.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace tk {

/// Where a page begins: the line starting at byte `offset` of the text,
/// from its printed row `row` on (a line wrapped onto more rows than a
/// page has left goes on on the next page).
struct PageStart {
  std::size_t offset = 0;
  int row = 0;
  bool operator==(const PageStart&) const = default;
};

class Paginator {
 public:
  /// The printed rows a line takes (at least 1; less counts as 1).
  using RowsOf = std::function<int(std::string_view line)>;

  /// `text` is lines each ended by LF (the last LF may be missing) and
  /// must outlive the paginator; `rows_per_page` is at least 1.
  Paginator(std::string_view text, int rows_per_page, RowsOf rows_of);

  /// Counts the lines from where the last step stopped: at least one,
  /// then more while go_on() holds. True once the whole text is counted;
  /// further steps do nothing.
  bool Step(const std::function<bool()>& go_on);
  bool Done() const { return offset_ >= text_.size(); }
  /// The pages found so far, the first at {0, 0} from the start; an
  /// empty text has that one page.
  const std::vector<PageStart>& Pages() const { return pages_; }
  int RowsPerPage() const { return rows_per_page_; }

 private:
  std::string_view text_;
  int rows_per_page_;
  RowsOf rows_of_;
  std::vector<PageStart> pages_{PageStart{}};
  std::size_t offset_ = 0;  // the first line not yet counted
  int used_ = 0;            // rows taken on the last page
};

/// The line at byte `offset` of `text`, without its LF.
std::string_view LineAt(std::string_view text, std::size_t offset);

}  // namespace tk
