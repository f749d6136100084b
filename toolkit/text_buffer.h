/*
 * Reads and edits go straight to the GtkTextBuffer through iterators made afresh in each call, so
 * no text is cached here. A "changed" handler counts edits, and queued callbacks run later from a
 * zero-delay timer on the main loop.
 */
#pragma once
// The line model's view of a GtkTextView and its buffer.

#include <gtk/gtk.h>

#include "toolkit/gobject_ref.h"
#include "toolkit/line_model.h"
#include "toolkit/owned_source.h"

namespace tk {

class GtkTextBufferLines : public TextBuffer {
 public:
  explicit GtkTextBufferLines(GtkTextView* view);
  ~GtkTextBufferLines() override;

  int CharCount() const override;
  int RawLineCount() const override;
  std::string RawLine(int i) const override;
  std::string Text() const override;
  // `text` lives only until its piece is done, so `use` must not keep the pointer; false means
  // `between` stopped the read.
  bool ReadText(const std::function<void(char* text, std::size_t size)>& use,
                const std::function<bool()>& between) const override;
  std::uint64_t Changes() const override { return changes_; }
  void InsertAtEnd(std::string_view utf8) override;
  void SetEmpty() override;
  void DeleteLastLines(int n) override;
  int CaretOffset() const override;
  void PlaceCaret(int offset) override;
  void SelectFromCaret(int n) override;
  void ScrollToCaret() override;
  void ShowTop() override;
  void QueueDeferred(std::function<void()> fn) override;

 private:
  bool RunDeferred();

  GtkTextView* view_;
  GtkTextBuffer* buffer_;
  std::vector<std::function<void()>> deferred_;
  OwnedSource deferral_;
  Ref<GtkTextBuffer> held_buffer_;  // the view may go first; the handler is ours to disconnect
  std::uint64_t changes_ = 0;
  gulong changed_handler_ = 0;
};

}  // namespace tk
