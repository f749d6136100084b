#include "toolkit/stepped_edit.h"

#include <algorithm>

#include "toolkit/clipboard.h"

namespace tk {
namespace {

// After the window's input, timers and drawing, before the view's layout
// of the lines off screen (a paste lays them out once it is in, as the
// toolkit's own does) and at the end of a pass of event processing, so a
// walk under way lets a step run in each of its passes.
constexpr gint kStepPriority = GDK_PRIORITY_REDRAW + 1;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of the piece of `text` that starts at `pos`: after the first LF
// once `size` bytes are in, when one comes soon; else at a character
// boundary (not between CR and LF). So the pieces join into the very lines
// one insert of the whole text makes.
std::size_t PieceEnd(const std::string& text, std::size_t pos, std::size_t size) {
  std::size_t end = pos + size;
  if (end >= text.size()) return text.size();
  const std::size_t lf = text.find('\n', end);
  if (lf != std::string::npos && lf - end < size) return lf + 1;
  while (end > pos && IsContinuationByte(text[end])) --end;
  if (end == pos) {
    end = pos + 1;
    while (end < text.size() && IsContinuationByte(text[end])) ++end;
  }
  if (end < text.size() && text[end - 1] == '\r' && text[end] == '\n') ++end;
  return end;
}

}  // namespace

struct SteppedEdits::Command {
  // A range to remove first, when `from` is set; text typed at either end
  // meanwhile stays outside it.
  GtkTextMark* from = nullptr;
  GtkTextMark* to = nullptr;
  // Then, for a paste, its text goes in at `at`, which stays behind what is
  // in so far.
  GtkTextMark* at = nullptr;
  std::shared_ptr<TextSnapshot> offered;  // pasted from this process's own copy
  std::string text;                       // or from another program's
  std::size_t inserted = 0;
  GtkClipboard* pasted_from = nullptr;
  bool editable = true;
  bool scroll_at_end = false;  // a cut shows the caret at the end

  const std::string& Pasted() { return offered ? offered->Text() : text; }
};

struct SteppedEdits::TextRequest {
  SteppedEdits* edits;  // null once they are gone or stopped
  bool replace;
};

SteppedEdits::SteppedEdits(GtkTextView* view, std::function<bool()> stopped)
    : view_(GTK_TEXT_VIEW(g_object_ref(view))),
      buffer_(GTK_TEXT_BUFFER(g_object_ref(gtk_text_view_get_buffer(view)))),
      stopped_(std::move(stopped)) {
  g_signal_connect(view_, "copy-clipboard", G_CALLBACK(OnCopy), this);
  g_signal_connect(view_, "cut-clipboard", G_CALLBACK(OnCut), this);
  g_signal_connect(view_, "paste-clipboard", G_CALLBACK(OnPaste), this);
  g_signal_connect(view_, "delete-from-cursor", G_CALLBACK(OnDeleteFromCursor), this);
  g_signal_connect(view_, "backspace", G_CALLBACK(OnBackspace), this);
  g_signal_connect(view_, "populate-popup", G_CALLBACK(OnPopulatePopup), this);
}

SteppedEdits::~SteppedEdits() {
  Stop();
  if (source_) g_source_remove(source_);
  g_signal_handlers_disconnect_matched(view_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  g_object_unref(buffer_);
  g_object_unref(view_);
}

bool SteppedEdits::Busy() const {
  // An edit that reached a copy's text reads it to the end at once.
  const bool reading = std::any_of(reading_.begin(), reading_.end(), [](const auto& s) { return !s->Complete(); });
  return reading || Underway() || !waiting_.empty();
}

bool SteppedEdits::WaitIfUnderway(const char* signal, std::function<void()> replay) {
  if (!Underway()) return false;
  waiting_.push_back(std::move(replay));
  g_signal_stop_emission_by_name(view_, signal);
  return true;
}

void SteppedEdits::RunWaiting() {
  while (!Underway() && !waiting_.empty()) {
    const std::function<void()> replay = std::move(waiting_.front());
    waiting_.pop_front();
    replay();
  }
}

void SteppedEdits::Stop() {
  for (auto& command : commands_) Drop(*command);
  commands_.clear();
  waiting_.clear();
  for (TextRequest* request : requests_) request->edits = nullptr;
  requests_.clear();
  if (reading_.empty() && source_) {
    g_source_remove(source_);
    source_ = 0;
  }
}

GtkClipboard* SteppedEdits::Clipboard() const {
  return gtk_widget_get_clipboard(GTK_WIDGET(view_), GDK_SELECTION_CLIPBOARD);
}

bool SteppedEdits::Large(const GtkTextIter& start, const GtkTextIter& end) const {
  return gtk_text_iter_get_offset(&end) - gtk_text_iter_get_offset(&start) > limits_.stepped_above;
}

void SteppedEdits::ResetInputMethod() {
  // What the view does before it deletes: a half-composed character goes.
  if (view_->need_im_reset) {
    view_->need_im_reset = FALSE;
    gtk_im_context_reset(view_->im_context);
  }
}

void SteppedEdits::OnCopy(GtkTextView* view, gpointer self) {
  auto* me = static_cast<SteppedEdits*>(self);
  if (me->WaitIfUnderway("copy-clipboard", [view] { g_signal_emit_by_name(view, "copy-clipboard"); })) return;
  if (me->CopySelection(false)) g_signal_stop_emission_by_name(view, "copy-clipboard");
}

void SteppedEdits::OnCut(GtkTextView* view, gpointer self) {
  auto* me = static_cast<SteppedEdits*>(self);
  if (me->WaitIfUnderway("cut-clipboard", [view] { g_signal_emit_by_name(view, "cut-clipboard"); })) return;
  if (me->CopySelection(true)) g_signal_stop_emission_by_name(view, "cut-clipboard");
}

bool SteppedEdits::CopySelection(bool cut) {
  GtkTextIter start, end;
  if (!gtk_text_buffer_get_selection_bounds(buffer_, &start, &end) || !Large(start, end)) return false;
  auto snapshot = std::make_shared<TextSnapshot>(buffer_, start, end);
  OfferText(Clipboard(), snapshot);
  if (!snapshot->Complete()) {
    reading_.push_back(std::move(snapshot));
    if (!source_) source_ = g_idle_add_full(kStepPriority, RunStep, this, nullptr);
  }
  if (!cut) return true;
  if (!gtk_text_view_get_editable(view_)) {
    // The toolkit's cut of text that cannot be edited only copies it.
    gtk_text_view_scroll_mark_onscreen(view_, gtk_text_buffer_get_insert(buffer_));
    return true;
  }
  auto command = std::make_unique<Command>();
  command->from = gtk_text_buffer_create_mark(buffer_, nullptr, &start, FALSE);
  command->to = gtk_text_buffer_create_mark(buffer_, nullptr, &end, TRUE);
  command->scroll_at_end = true;
  PlaceCaretAtStart(start);
  Queue(std::move(command));
  return true;
}

void SteppedEdits::CopyLinesAs(std::function<std::unique_ptr<TextConversion>()> conversion) {
  if (Underway()) {
    waiting_.push_back([this, conversion] { CopyLinesAs(conversion); });
    return;
  }
  GtkTextIter start, end;
  bool lines = false;
  if (gtk_text_buffer_get_selection_bounds(buffer_, &start, &end)) {
    if (gtk_text_iter_starts_line(&end) && gtk_text_iter_compare(&start, &end) < 0) gtk_text_iter_backward_char(&end);
    lines = gtk_text_iter_get_line(&start) != gtk_text_iter_get_line(&end);
    if (lines) {
      gtk_text_iter_set_line_offset(&start, 0);
      if (!gtk_text_iter_ends_line(&end)) gtk_text_iter_forward_to_line_end(&end);
    }
  }
  if (!lines) gtk_text_buffer_get_bounds(buffer_, &start, &end);
  auto snapshot = std::make_shared<TextSnapshot>(buffer_, start, end, conversion());
  OfferText(Clipboard(), snapshot);
  if (!snapshot->Complete()) {
    reading_.push_back(std::move(snapshot));
    if (!source_) source_ = g_idle_add_full(kStepPriority, RunStep, this, nullptr);
  }
}

void SteppedEdits::OnDeleteFromCursor(GtkTextView* view, GtkDeleteType type, gint count, gpointer self) {
  auto* me = static_cast<SteppedEdits*>(self);
  if (me->WaitIfUnderway("delete-from-cursor",
                         [view, type, count] { g_signal_emit_by_name(view, "delete-from-cursor", type, count); }))
    return;
  // Only a character delete removes the selection.
  if (type == GTK_DELETE_CHARS) me->DeleteSelection("delete-from-cursor");
}

void SteppedEdits::OnBackspace(GtkTextView* view, gpointer self) {
  auto* me = static_cast<SteppedEdits*>(self);
  if (me->WaitIfUnderway("backspace", [view] { g_signal_emit_by_name(view, "backspace"); })) return;
  me->DeleteSelection("backspace");
}

void SteppedEdits::OnPopulatePopup(GtkTextView* view, GtkMenu* menu, gpointer) {
  // The menu's Delete removes the selection in one call of its own; as a
  // character delete, which with a selection does just that, it comes here.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = GTK_MENU_ITEM(l->data);
    if (!GTK_IS_IMAGE_MENU_ITEM(item) || !gtk_image_menu_item_get_use_stock(GTK_IMAGE_MENU_ITEM(item)) ||
        g_strcmp0(gtk_menu_item_get_label(item), GTK_STOCK_DELETE) != 0)
      continue;
    g_signal_handlers_disconnect_matched(item, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view);
    g_signal_connect_swapped(
        item, "activate",
        G_CALLBACK(+[](GtkTextView* v) { g_signal_emit_by_name(v, "delete-from-cursor", GTK_DELETE_CHARS, 1); }), view);
  }
  g_list_free(items);
}

bool SteppedEdits::DeleteSelection(const char* signal) {
  GtkTextIter start, end;
  if (!gtk_text_view_get_editable(view_) || !gtk_text_buffer_get_selection_bounds(buffer_, &start, &end) ||
      !Large(start, end))
    return false;
  g_signal_stop_emission_by_name(view_, signal);
  ResetInputMethod();
  auto command = std::make_unique<Command>();
  command->from = gtk_text_buffer_create_mark(buffer_, nullptr, &start, FALSE);
  command->to = gtk_text_buffer_create_mark(buffer_, nullptr, &end, TRUE);
  PlaceCaretAtStart(start);
  Queue(std::move(command));
  return true;
}

void SteppedEdits::OnPaste(GtkTextView* view, gpointer self) {
  auto* me = static_cast<SteppedEdits*>(self);
  if (me->WaitIfUnderway("paste-clipboard", [view] { g_signal_emit_by_name(view, "paste-clipboard"); })) return;
  // The toolkit's paste into text that cannot be edited inserts nothing.
  if (!gtk_text_view_get_editable(view)) return;
  g_signal_stop_emission_by_name(view, "paste-clipboard");
  GtkClipboard* clipboard = me->Clipboard();
  // As the toolkit does: with the caret at an end of the selection, the
  // paste replaces it.
  GtkTextIter start, end;
  const bool replace = gtk_text_buffer_get_selection_bounds(me->buffer_, &start, &end);
  if (auto offered = OfferedText(clipboard)) {
    me->Paste(clipboard, std::move(offered), {}, replace);
    return;
  }
  auto* request = new TextRequest{me, replace};
  me->requests_.push_back(request);
  gtk_clipboard_request_text(clipboard, OnTextReceived, request);
}

void SteppedEdits::OnTextReceived(GtkClipboard* clipboard, const gchar* text, gpointer data) {
  auto* request = static_cast<TextRequest*>(data);
  if (SteppedEdits* me = request->edits) {
    std::erase(me->requests_, request);
    if (text) me->Paste(clipboard, nullptr, text, request->replace);
    me->RunWaiting();
  }
  delete request;
}

void SteppedEdits::Paste(GtkClipboard* clipboard, std::shared_ptr<TextSnapshot> offered, std::string text,
                         bool replace) {
  const bool editable = gtk_text_view_get_editable(view_);
  GtkTextIter start, end;
  const bool replacing = replace && gtk_text_buffer_get_selection_bounds(buffer_, &start, &end);
  const std::size_t size = offered ? std::size_t{1} << 62 : text.size();
  if (size <= static_cast<std::size_t>(limits_.stepped_above) && !(replacing && Large(start, end))) {
    // What the toolkit's own paste does with text.
    gtk_text_buffer_begin_user_action(buffer_);
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_mark(buffer_, &at, gtk_text_buffer_get_insert(buffer_));
    if (replacing) {
      gtk_text_buffer_delete_interactive(buffer_, &start, &end, editable);
      at = start;
    }
    gtk_text_buffer_insert_interactive(buffer_, &at, text.data(), static_cast<gint>(text.size()), editable);
    gtk_text_buffer_end_user_action(buffer_);
    g_signal_emit_by_name(buffer_, "paste-done", clipboard);
    return;
  }
  auto command = std::make_unique<Command>();
  command->offered = std::move(offered);
  command->text = std::move(text);
  command->pasted_from = clipboard;
  command->editable = editable;
  if (replacing) {
    command->from = gtk_text_buffer_create_mark(buffer_, nullptr, &start, FALSE);
    command->to = gtk_text_buffer_create_mark(buffer_, nullptr, &end, TRUE);
    command->at = gtk_text_buffer_create_mark(buffer_, nullptr, &start, TRUE);
    PlaceCaretAtStart(start);
  } else {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_mark(buffer_, &at, gtk_text_buffer_get_insert(buffer_));
    command->at = gtk_text_buffer_create_mark(buffer_, nullptr, &at, TRUE);
  }
  Queue(std::move(command));
}

void SteppedEdits::PlaceCaretAtStart(const GtkTextIter& start) {
  gtk_text_buffer_place_cursor(buffer_, &start);
  // Where the caret ends up: the view lays out no lines that are about to go.
  gtk_text_view_scroll_mark_onscreen(view_, gtk_text_buffer_get_insert(buffer_));
}

void SteppedEdits::Queue(std::unique_ptr<Command> command) {
  commands_.push_back(std::move(command));
  if (!source_) source_ = g_idle_add_full(kStepPriority, RunStep, this, nullptr);
}

gboolean SteppedEdits::RunStep(gpointer self) {
  auto* me = static_cast<SteppedEdits*>(self);
  if (me->stopped_ && me->stopped_()) {
    me->source_ = 0;
    me->Stop();
    return FALSE;
  }
  const auto until = std::chrono::steady_clock::now() + me->limits_.step_time;
  do {
    if (!me->Piece()) break;
  } while (std::chrono::steady_clock::now() < until);
  if (me->Busy()) return TRUE;
  me->source_ = 0;
  return FALSE;
}

bool SteppedEdits::Piece() {
  if (!reading_.empty()) {
    if (reading_.front()->ReadPiece(limits_.piece_lines, limits_.piece_chars)) reading_.erase(reading_.begin());
    return true;
  }
  if (commands_.empty()) return false;
  Command& command = *commands_.front();
  if (command.from) {
    GtkTextIter from, to;
    gtk_text_buffer_get_iter_at_mark(buffer_, &from, command.from);
    gtk_text_buffer_get_iter_at_mark(buffer_, &to, command.to);
    if (gtk_text_iter_compare(&from, &to) < 0) {
      // From the end back, so what is left keeps its place.
      GtkTextIter start = to;
      gtk_text_iter_backward_lines(&start, limits_.piece_lines);
      const int to_offset = gtk_text_iter_get_offset(&to);
      if (to_offset - gtk_text_iter_get_offset(&start) > limits_.piece_chars)
        gtk_text_buffer_get_iter_at_offset(buffer_, &start, to_offset - limits_.piece_chars);
      if (gtk_text_iter_compare(&start, &from) < 0) start = from;
      gtk_text_buffer_begin_user_action(buffer_);
      gtk_text_buffer_delete_interactive(buffer_, &start, &to, command.editable);
      gtk_text_buffer_end_user_action(buffer_);
      return true;
    }
    gtk_text_buffer_delete_mark(buffer_, command.from);
    gtk_text_buffer_delete_mark(buffer_, command.to);
    command.from = command.to = nullptr;
    return true;
  }
  if (command.at) {
    const std::string& text = command.Pasted();
    if (command.inserted < text.size()) {
      const std::size_t end =
          PieceEnd(text, command.inserted, static_cast<std::size_t>(std::max(1, limits_.piece_chars)));
      GtkTextIter at;
      gtk_text_buffer_get_iter_at_mark(buffer_, &at, command.at);
      gtk_text_buffer_begin_user_action(buffer_);
      gtk_text_buffer_insert_interactive(buffer_, &at, text.data() + command.inserted,
                                         static_cast<gint>(end - command.inserted), command.editable);
      gtk_text_buffer_end_user_action(buffer_);
      gtk_text_buffer_move_mark(buffer_, command.at, &at);
      command.inserted = end;
      return true;
    }
  }
  std::unique_ptr<Command> done = std::move(commands_.front());
  commands_.pop_front();
  Finish(*done);
  RunWaiting();
  return true;
}

void SteppedEdits::Finish(Command& command) {
  Drop(command);
  if (command.pasted_from) g_signal_emit_by_name(buffer_, "paste-done", command.pasted_from);
  if (command.scroll_at_end) gtk_text_view_scroll_mark_onscreen(view_, gtk_text_buffer_get_insert(buffer_));
}

void SteppedEdits::Drop(Command& command) {
  for (GtkTextMark** mark : {&command.from, &command.to, &command.at}) {
    if (*mark) gtk_text_buffer_delete_mark(buffer_, *mark);
    *mark = nullptr;
  }
}

}  // namespace tk
