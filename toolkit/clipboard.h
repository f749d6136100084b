#pragma once
// Text handed to the clipboard as it was when copied, read from the text
// buffer in pieces, so a large copy costs about one read of the text and
// never a second buffer.

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace tk {

/// The text of a range of a buffer at the moment the snapshot is made.
/// It is read on in pieces (ReadPiece); an edit that would change the
/// part not read yet first reads all of it, so the text stays what it was
/// whatever the buffer does next. Holds a reference to the buffer until
/// the text is read.
class TextSnapshot {
 public:
  TextSnapshot(GtkTextBuffer* buffer, const GtkTextIter& start, const GtkTextIter& end);
  ~TextSnapshot();
  TextSnapshot(const TextSnapshot&) = delete;
  TextSnapshot& operator=(const TextSnapshot&) = delete;

  bool Complete() const { return buffer_ == nullptr; }
  /// Reads up to `lines` more lines, and no more than `chars` characters;
  /// true once the whole text is read.
  bool ReadPiece(int lines, int chars);
  /// The whole text, read first where it is not yet.
  const std::string& Text();

 private:
  void ReadRest();
  void Finish();
  static void BeforeInsert(GtkTextBuffer*, GtkTextIter* at, gchar*, gint, gpointer self);
  static void BeforeDelete(GtkTextBuffer*, GtkTextIter* start, GtkTextIter* end, gpointer self);

  std::string text_;
  GtkTextBuffer* buffer_ = nullptr;  // referenced while there is more to read
  GtkTextMark* next_ = nullptr;      // the first character not read
  GtkTextMark* end_ = nullptr;
  gulong insert_handler_ = 0, delete_handler_ = 0;
};

/// Makes this process the clipboard's owner, offering the snapshot's text
/// to every program through the usual UTF-8 text targets (large requests
/// go out in parts, as the toolkit does for any selection).
void OfferText(GtkClipboard* clipboard, std::shared_ptr<TextSnapshot> text);
/// What OfferText put on the clipboard, while this process still owns it.
std::shared_ptr<TextSnapshot> OfferedText(GtkClipboard* clipboard);

}  // namespace tk
