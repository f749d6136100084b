#include "toolkit/line_model.h"

#include "base/utf8.h"

namespace tk {
namespace {

// Beyond this the batch is handed over early, so memory stays bounded
// however long the walk goes between two passes of event processing.
constexpr std::size_t kMaxBatchBytes = 4 << 20;

// Deleting a line costs a fraction of a microsecond, so a step of this
// many lines stays within a few milliseconds.
constexpr int kClearStepLines = 1 << 15;

}  // namespace

void LineModel::Clear() {
  const bool had_text = !batch_.empty() || buffer_.CharCount() > 0;
  batch_.clear();
  if (!had_text) return;
  QueueCaretRequest(CaretRequest::kMoveCaret, 0);
  selection_pending_ = true;
  selection_length_ = 0;
  buffer_.SetEmpty();
  buffer_.ShowTop();
}

bool LineModel::ClearInSteps(const std::function<bool()>& between) {
  if (buffer_.RawLineCount() <= kClearStepLines) {
    Clear();
    return true;
  }
  // The caret and view go to the top now rather than after the last step,
  // so the old text does not scroll away while it shrinks; at once, not in
  // the next pass of events, which may be cut short before it gets there.
  buffer_.PlaceCaret(0);
  buffer_.ShowTop();
  QueueCaretRequest(CaretRequest::kMoveCaret, 0);
  selection_pending_ = true;
  selection_length_ = 0;
  // The last step is Clear() itself, on a text that still holds lines: it
  // queues the same request again, which keeps the view from following the
  // next listing (see AppendLine).
  while (buffer_.RawLineCount() > kClearStepLines) {
    buffer_.DeleteLastLines(kClearStepLines);
    if (!between()) return false;
  }
  Clear();
  return true;
}

void LineModel::AppendLine(std::string_view line) {
  if (batch_.empty()) {
    // The first line of a batch decides both rules; the lines after it land
    // behind a final LF, and the caret cannot move before the batch is in.
    const int raw = buffer_.RawLineCount();
    if (!buffer_.RawLine(raw - 1).empty()) batch_ += '\n';
    if (caret_request_ == CaretRequest::kNone && buffer_.CaretOffset() == buffer_.CharCount())
      QueueCaretRequest(CaretRequest::kScrollToCaret);
  }
  if (IsValidUtf8(line)) batch_.append(line);
  else batch_ += MakeValidUtf8(line);
  batch_ += '\n';
  if (batch_.size() >= kMaxBatchBytes) Flush();
}

void LineModel::Flush() {
  if (batch_.empty()) return;
  std::string text;
  text.swap(batch_);
  buffer_.InsertAtEnd(text);
}

// Every gathered line holds at least its LF, and a character at least one
// byte, so the batch's size bounds both.
std::int64_t LineModel::CharCountBound() const {
  return std::int64_t{buffer_.CharCount()} + static_cast<std::int64_t>(batch_.size());
}

std::int64_t LineModel::LineCountBound() const {
  return std::int64_t{buffer_.RawLineCount()} + static_cast<std::int64_t>(batch_.size());
}

int LineModel::LineCount() {
  Flush();
  const int raw = buffer_.RawLineCount();
  return buffer_.RawLine(raw - 1).empty() ? raw - 1 : raw;
}

std::string LineModel::Line(int i) {
  Flush();
  return buffer_.RawLine(i);
}

std::string LineModel::Text() {
  Flush();
  return buffer_.Text();
}

void LineModel::ReadText(const std::function<void(char* text, std::size_t size)>& use) {
  Flush();
  buffer_.ReadText(use, {});
}

bool LineModel::ReadTextInSteps(const std::function<void(char* text, std::size_t size)>& use,
                                const std::function<void()>& restart, const std::function<bool()>& between) {
  for (;;) {
    Flush();
    const std::uint64_t before = buffer_.Changes();
    if (!buffer_.ReadText(use, between)) return false;
    if (buffer_.Changes() == before) return true;
    restart();
  }
}

void LineModel::QueueCaretRequest(CaretRequest request, int offset) {
  caret_request_ = request;
  caret_target_ = offset;
  if (deferred_queued_) return;
  deferred_queued_ = true;
  buffer_.QueueDeferred([this] { CarryOutRequests(); });
}

void LineModel::CarryOutRequests() {
  deferred_queued_ = false;
  Flush();
  if (caret_request_ != CaretRequest::kNone) {
    if (caret_request_ == CaretRequest::kMoveCaret) buffer_.PlaceCaret(caret_target_);
    buffer_.ScrollToCaret();
    caret_request_ = CaretRequest::kNone;
  }
  if (selection_pending_) {
    buffer_.SelectFromCaret(selection_length_);
    selection_pending_ = false;
  }
}

}  // namespace tk
