#include "toolkit/text_buffer.h"

#include <cstring>

#include <malloc.h>

#include <algorithm>

#include "toolkit/gobject_ref.h"

namespace tk {

GtkTextBufferLines::GtkTextBufferLines(GtkTextView* view)
    : view_(view), buffer_(gtk_text_view_get_buffer(view)), held_buffer_(Ref<GtkTextBuffer>::Share(buffer_)) {
  changed_handler_ = g_signal_connect_swapped(buffer_, "changed",
                                              G_CALLBACK(+[](GtkTextBufferLines* self) { ++self->changes_; }), this);
}

GtkTextBufferLines::~GtkTextBufferLines() { g_signal_handler_disconnect(buffer_, changed_handler_); }

int GtkTextBufferLines::CharCount() const { return gtk_text_buffer_get_char_count(buffer_); }

int GtkTextBufferLines::RawLineCount() const { return gtk_text_buffer_get_line_count(buffer_); }

std::string GtkTextBufferLines::RawLine(int i) const {
  GtkTextIter start, end;
  gtk_text_buffer_get_iter_at_line(buffer_, &start, i);
  end = start;
  if (!gtk_text_iter_ends_line(&end)) gtk_text_iter_forward_to_line_end(&end);
  return OwnedGString(gtk_text_buffer_get_text(buffer_, &start, &end, TRUE)).str();
}

std::string GtkTextBufferLines::Text() const {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer_, &start, &end);
  return OwnedGString(gtk_text_buffer_get_text(buffer_, &start, &end, TRUE)).str();
}

bool GtkTextBufferLines::ReadText(const std::function<void(char* text, std::size_t size)>& use,
                                  const std::function<bool()>& between) const {
  // About a MiB of a listing's lines at a time. Each piece starts from its
  // line number, as `between` may have changed the text under any iterator.
  constexpr int kPieceLines = 16384;
  for (int line = 0;; line += kPieceLines) {
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_line(buffer_, &start, line);
    end = start;
    gtk_text_iter_forward_lines(&end, kPieceLines);  // or to the end
    const OwnedGString text(gtk_text_buffer_get_text(buffer_, &start, &end, TRUE));
    use(text.get(), std::strlen(text.get()));
    if (gtk_text_iter_is_end(&end)) return true;
    if (between && !between()) return false;
  }
}

void GtkTextBufferLines::InsertAtEnd(std::string_view utf8) {
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer_, &end);
  gtk_text_buffer_insert(buffer_, &end, utf8.data(), static_cast<gint>(utf8.size()));
}

void GtkTextBufferLines::SetEmpty() { gtk_text_buffer_set_text(buffer_, "", 0); }

void GtkTextBufferLines::DeleteLastLines(int n) {
  GtkTextIter start, end;
  gtk_text_buffer_get_iter_at_line(buffer_, &start, std::max(0, RawLineCount() - n));
  gtk_text_buffer_get_end_iter(buffer_, &end);
  gtk_text_buffer_delete(buffer_, &start, &end);
  // GTK frees every deleted line's small blocks, which glibc parks in its
  // fast bins and merges all at once at the next large allocation: after a
  // long listing, a stall at the start of the next walk. Trimming here
  // merges each step's blocks in the step, where it is short, and gives
  // the pages back (bench/README.md).
  malloc_trim(0);
}

int GtkTextBufferLines::CaretOffset() const {
  GtkTextIter it;
  gtk_text_buffer_get_iter_at_mark(buffer_, &it, gtk_text_buffer_get_insert(buffer_));
  return gtk_text_iter_get_offset(&it);
}

void GtkTextBufferLines::PlaceCaret(int offset) {
  GtkTextIter it;
  gtk_text_buffer_get_iter_at_offset(buffer_, &it, offset);
  gtk_text_buffer_place_cursor(buffer_, &it);
}

void GtkTextBufferLines::SelectFromCaret(int n) {
  GtkTextIter caret, bound;
  gtk_text_buffer_get_iter_at_mark(buffer_, &caret, gtk_text_buffer_get_insert(buffer_));
  bound = caret;
  gtk_text_iter_forward_chars(&bound, n);
  gtk_text_buffer_select_range(buffer_, &caret, &bound);
}

void GtkTextBufferLines::ScrollToCaret() {
  gtk_text_view_scroll_to_mark(view_, gtk_text_buffer_get_insert(buffer_), 0.0, TRUE, 0.0, 1.0);
}

// gtk_text_view_scroll_to_mark only queues the scroll while the layout is
// out of date; setting the adjustments moves the view at once.
void GtkTextBufferLines::ShowTop() {
  for (GtkAdjustment* a : {gtk_text_view_get_vadjustment(view_), gtk_text_view_get_hadjustment(view_)}) {
    if (a) gtk_adjustment_set_value(a, gtk_adjustment_get_lower(a));
  }
}

void GtkTextBufferLines::QueueDeferred(std::function<void()> fn) {
  deferred_.push_back(std::move(fn));
  if (!deferral_.Pending())
    deferral_ = OwnedSource::Timer(std::chrono::milliseconds(0), [this] { return RunDeferred(); });
}

// Runs what is queued; what those queue in turn runs at the next turn of
// the loop (true: the source stays).
bool GtkTextBufferLines::RunDeferred() {
  auto queued = std::move(deferred_);
  deferred_.clear();
  for (auto& fn : queued) fn();
  return !deferred_.empty();
}

}  // namespace tk
