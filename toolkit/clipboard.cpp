/*
 * Copies a range of a text buffer bit by bit and offers it on the clipboard. Two marks bound the
 * unread part: ReadPiece moves the first one forward, and handlers on the buffer read the
 * remainder at once when an edit is about to touch it. What is read goes straight into text_, or
 * to a conversion that fills text_ afterwards. OfferText shares the snapshot with GTK's callbacks,
 * which finish the reading when a program asks for the text, and with the map that OfferedText
 * searches.
 */
#include "toolkit/clipboard.h"

#include <climits>
#include <map>

#include "toolkit/gobject_ref.h"

namespace tk {

TextSnapshot::TextSnapshot(GtkTextBuffer* buffer, const GtkTextIter& start, const GtkTextIter& end,
                           std::unique_ptr<TextConversion> conversion)
    : conversion_(std::move(conversion)) {
  if (conversion_)
    conversion_->Expect(static_cast<std::size_t>(gtk_text_iter_get_offset(&end) - gtk_text_iter_get_offset(&start)));
  // An empty range leaves buffer_ null, which here means nothing is left to read. No marks or
  // handlers are needed, but a conversion can still produce output through Convert.
  if (gtk_text_iter_equal(&start, &end)) return;
  buffer_ = GTK_TEXT_BUFFER(g_object_ref(buffer));
  // Text inserted where reading goes on, or at the end, lies outside what
  // is still to be read.
  next_ = gtk_text_buffer_create_mark(buffer, nullptr, &start, FALSE);
  end_ = gtk_text_buffer_create_mark(buffer, nullptr, &end, TRUE);
  // Before the buffer's own handlers, so the text is read while it is
  // still there.
  insert_handler_ = g_signal_connect(buffer, "insert-text", G_CALLBACK(BeforeInsert), this);
  delete_handler_ = g_signal_connect(buffer, "delete-range", G_CALLBACK(BeforeDelete), this);
}

TextSnapshot::~TextSnapshot() { Finish(); }

bool TextSnapshot::ReadPiece(int lines, int chars) {
  if (!buffer_) return Convert(lines);
  GtkTextIter from, to, end;
  gtk_text_buffer_get_iter_at_mark(buffer_, &from, next_);
  gtk_text_buffer_get_iter_at_mark(buffer_, &end, end_);
  to = from;
  gtk_text_iter_forward_lines(&to, lines);
  if (gtk_text_iter_get_offset(&to) - gtk_text_iter_get_offset(&from) > chars)
    gtk_text_buffer_get_iter_at_offset(buffer_, &to, gtk_text_iter_get_offset(&from) + chars);
  // The last piece is left to ReadRest, which stops at the end mark and lets go of the buffer.
  // With a conversion, Complete() is still false then, and later calls carry on in Convert.
  if (gtk_text_iter_compare(&to, &end) >= 0) {
    ReadRest();
    return Complete();
  }
  const OwnedGString piece(gtk_text_buffer_get_text(buffer_, &from, &to, TRUE));
  Append(piece.get());
  gtk_text_buffer_move_mark(buffer_, next_, &to);
  return false;
}

const std::string& TextSnapshot::Text() {
  ReadRest();
  // INT_MAX asks the conversion for all its lines in one call; without a conversion this does
  // nothing.
  Convert(INT_MAX);
  return text_;
}

void TextSnapshot::Append(std::string_view piece) {
  if (conversion_) conversion_->Take(piece);
  else text_ += piece;
}

bool TextSnapshot::Convert(int lines) {
  // Dropping the conversion once Make reports the end keeps later calls from appending to text_
  // again.
  if (conversion_ && conversion_->Make(text_, lines)) conversion_.reset();
  return !conversion_;
}

void TextSnapshot::ReadRest() {
  if (!buffer_) return;
  GtkTextIter from, end;
  gtk_text_buffer_get_iter_at_mark(buffer_, &from, next_);
  gtk_text_buffer_get_iter_at_mark(buffer_, &end, end_);
  if (gtk_text_iter_compare(&from, &end) < 0) {
    const OwnedGString rest(gtk_text_buffer_get_text(buffer_, &from, &end, TRUE));
    Append(rest.get());
  }
  Finish();
}

// Also ends a snapshot destroyed half read. The handlers and marks go while the reference still
// keeps the buffer alive; the null pointer makes a second call harmless.
void TextSnapshot::Finish() {
  if (!buffer_) return;
  g_signal_handler_disconnect(buffer_, insert_handler_);
  g_signal_handler_disconnect(buffer_, delete_handler_);
  gtk_text_buffer_delete_mark(buffer_, next_);
  gtk_text_buffer_delete_mark(buffer_, end_);
  g_object_unref(buffer_);
  buffer_ = nullptr;
}

void TextSnapshot::BeforeInsert(GtkTextBuffer* buffer, GtkTextIter* at, gchar*, gint, gpointer self) {
  auto* me = static_cast<TextSnapshot*>(self);
  GtkTextIter from, end;
  gtk_text_buffer_get_iter_at_mark(buffer, &from, me->next_);
  gtk_text_buffer_get_iter_at_mark(buffer, &end, me->end_);
  // Both comparisons are strict: with characters 10 to 20 unread, an insertion at 15 would split
  // them and forces the read, while one at 10 or 20 only shifts or borders them.
  if (gtk_text_iter_compare(at, &from) > 0 && gtk_text_iter_compare(at, &end) < 0) {
    // Reading moves no text: `at` stays valid.
    me->ReadRest();
  }
}

void TextSnapshot::BeforeDelete(GtkTextBuffer* buffer, GtkTextIter* start, GtkTextIter* end, gpointer self) {
  auto* me = static_cast<TextSnapshot*>(self);
  GtkTextIter from, to;
  gtk_text_buffer_get_iter_at_mark(buffer, &from, me->next_);
  gtk_text_buffer_get_iter_at_mark(buffer, &to, me->end_);
  // Tests for overlap: with 10 to 20 unread, deleting 5 to 10 takes nothing from it, but deleting
  // 5 to 11 would lose the character at 10.
  if (gtk_text_iter_compare(start, &to) < 0 && gtk_text_iter_compare(end, &from) > 0) me->ReadRest();
}

namespace {

// The snapshot each clipboard offers while this process owns it.
std::map<GtkClipboard*, std::shared_ptr<TextSnapshot>>& Offers() {
  // Never deleted, so the map can still be used by a ClearText call late in process exit.
  static auto* offers = new std::map<GtkClipboard*, std::shared_ptr<TextSnapshot>>;
  return *offers;
}

// The callbacks' data. Its own share of the snapshot keeps the text alive for as long as GTK may
// ask for it.
struct Offer {
  GtkClipboard* clipboard;
  std::shared_ptr<TextSnapshot> text;
};

void GetText(GtkClipboard*, GtkSelectionData* data, guint, gpointer offer) {
  const std::string& text = static_cast<Offer*>(offer)->text->Text();
  gtk_selection_data_set_text(data, text.data(), static_cast<gint>(text.size()));
}

void ClearText(GtkClipboard*, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  const auto it = Offers().find(offer->clipboard);
  // Erases the entry only if it still belongs to this offer, so a newer snapshot in the map is
  // left alone.
  if (it != Offers().end() && it->second == offer->text) Offers().erase(it);
  delete offer;
}

}  // namespace

void OfferText(GtkClipboard* clipboard, std::shared_ptr<TextSnapshot> text) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);
  auto* offer = new Offer{clipboard, text};
  // Setting it clears what was offered before, which may be ours.
  if (gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n), GetText, ClearText, offer)) {
    // Entered only after the call above, because ClearText for the previous offer runs inside it
    // and would erase this entry if the same snapshot were offered twice.
    Offers()[clipboard] = std::move(text);
    gtk_clipboard_set_can_store(clipboard, targets, n);
  } else {
    // On failure GTK does not call ClearText, so the offer is released here.
    delete offer;
  }
  gtk_target_table_free(targets, n);
}

std::shared_ptr<TextSnapshot> OfferedText(GtkClipboard* clipboard) {
  const auto it = Offers().find(clipboard);
  return it == Offers().end() ? nullptr : it->second;
}

}  // namespace tk
