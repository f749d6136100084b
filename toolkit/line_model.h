#pragma once
// The text area's line model: clear, append a line, read the lines.
//
// Works over a small interface to the text widget, so the rules can be
// checked without a window. Appends are gathered and handed to the widget
// in one insert; every read, every clear and every pass of event
// processing sees them all (Flush).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tk {

/// What the line model needs of a text widget. Offsets count characters.
/// Lines here are the widget's own: divided at LF, CR, CR LF and U+2029,
/// with an (empty) line after a final separator.
class TextBuffer {
 public:
  virtual ~TextBuffer() = default;
  virtual int CharCount() const = 0;
  /// The widget's line count, at least 1 (an empty text is one empty line).
  virtual int RawLineCount() const = 0;
  /// Line i without its separator, 0 <= i < RawLineCount().
  virtual std::string RawLine(int i) const = 0;
  virtual std::string Text() const = 0;
  /// Hands the text to `use` in pieces of whole lines, in order (every
  /// piece but the last ends with a line separator), each a buffer it may
  /// change that is valid only during its call: a long text is never
  /// copied whole. `between`, when given, runs between two pieces and may
  /// change the text; false from it stops the reading (the result is then
  /// false).
  virtual bool ReadText(const std::function<void(char* text, std::size_t size)>& use,
                        const std::function<bool()>& between) const = 0;
  /// Grows with every change of the text.
  virtual std::uint64_t Changes() const = 0;
  /// Inserts valid UTF-8 at the end; a caret at the end moves behind it.
  virtual void InsertAtEnd(std::string_view utf8) = 0;
  virtual void SetEmpty() = 0;
  /// Deletes the last n lines (all when there are no more), from the start
  /// of line RawLineCount() - n to the end.
  virtual void DeleteLastLines(int n) = 0;
  virtual int CaretOffset() const = 0;
  /// Puts the caret at a character offset, emptying the selection.
  virtual void PlaceCaret(int offset) = 0;
  /// Selects from the caret to n characters after it (0: no selection).
  virtual void SelectFromCaret(int n) = 0;
  /// Scrolls so the caret is at the bottom edge and the left edge.
  virtual void ScrollToCaret() = 0;
  /// Shows the start of the text now, not once the widget has laid out
  /// the text (which a pass of events cut short by its time leaves to the
  /// next one).
  virtual void ShowTop() = 0;
  /// Runs fn once, the next time the event loop processes pending events.
  virtual void QueueDeferred(std::function<void()> fn) = 0;
};

class LineModel {
 public:
  explicit LineModel(TextBuffer& buffer) : buffer_(buffer) {}
  LineModel(const LineModel&) = delete;
  LineModel& operator=(const LineModel&) = delete;

  /// Empties the text; on a text that held something, the caret goes to
  /// the start and the view to the top when events are next processed.
  void Clear();
  /// Clear() for a text of any size: a long one loses its lines from the
  /// end in steps, with between() called after each (a caller processes
  /// events there, so a large text does not stop the window). The caret
  /// goes to the start and the view to the top at the first events, as
  /// with Clear(). Returns false, leaving the rest, when between() does.
  bool ClearInSteps(const std::function<bool()>& between);
  /// Adds `line` (bytes that are not valid UTF-8 become U+FFFD) as the new
  /// last line; the text then ends with LF. The view follows when the caret
  /// stood at the end.
  void AppendLine(std::string_view line);
  /// Lines, not counting the empty one after a final separator.
  int LineCount();
  /// Line i without its separator, 0 <= i < LineCount().
  std::string Line(int i);
  /// The whole text, as the widget holds it.
  std::string Text();
  /// The text handed to `use` in pieces of lines (see TextBuffer::ReadText).
  void ReadText(const std::function<void(char* text, std::size_t size)>& use);
  /// The same, `between` running between two pieces (events may be handled
  /// there). A text changed meanwhile is read again from its start, after
  /// `restart`, so what `use` got in the end is the text as it stood at one
  /// moment. False, at once, when `between` says to stop.
  bool ReadTextInSteps(const std::function<void(char* text, std::size_t size)>& use,
                       const std::function<void()>& restart, const std::function<bool()>& between);
  /// At least the characters, and the lines, the text holds with the
  /// gathered appends; cheap enough to ask between appends.
  std::int64_t CharCountBound() const;
  std::int64_t LineCountBound() const;
  /// Grows with every change of the text, the gathered appends handed to
  /// the widget first.
  std::uint64_t Changes() {
    Flush();
    return buffer_.Changes();
  }
  /// Bytes of gathered appends the widget has yet to take in.
  std::size_t PendingBytes() const { return batch_.size(); }
  /// Hands gathered appends to the widget.
  void Flush();

 private:
  enum class CaretRequest { kNone, kScrollToCaret, kMoveCaret };

  void QueueCaretRequest(CaretRequest request, int offset = 0);
  void CarryOutRequests();

  TextBuffer& buffer_;
  std::string batch_;
  CaretRequest caret_request_ = CaretRequest::kNone;
  int caret_target_ = 0;
  bool selection_pending_ = false;
  int selection_length_ = 0;
  bool deferred_queued_ = false;
};

}  // namespace tk
