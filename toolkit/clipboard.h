#pragma once
// Text handed to the clipboard as it was when copied, read from the text
// buffer in pieces, so a large copy costs about one read of the text and
// never a second buffer.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

namespace tk {

/// What a snapshot makes of the text it reads, for a copy in another form.
class TextConversion {
 public:
  virtual ~TextConversion() = default;
  /// Before the first piece: how many characters the text holds.
  virtual void Expect(std::size_t chars) { (void)chars; }
  /// The next piece of the text as read; pieces end between characters.
  virtual void Take(std::string_view piece) = 0;
  /// Once every piece is taken: appends to `out` the result of about
  /// `lines` more lines; true once the whole result is in.
  virtual bool Make(std::string& out, int lines) = 0;
};

/// The text of a range of a buffer at the moment the snapshot is made.
/// It is read on in pieces (ReadPiece); an edit that would change the
/// part not read yet first reads all of it, so the text stays what it was
/// whatever the buffer does next. Holds a reference to the buffer until
/// the text is read. With a conversion, its text is what the conversion
/// makes of the range, made in pieces too once the range is read.
class TextSnapshot {
 public:
  TextSnapshot(GtkTextBuffer* buffer, const GtkTextIter& start, const GtkTextIter& end,
               std::unique_ptr<TextConversion> conversion = nullptr);
  ~TextSnapshot();
  TextSnapshot(const TextSnapshot&) = delete;
  TextSnapshot& operator=(const TextSnapshot&) = delete;

  bool Complete() const { return buffer_ == nullptr && !conversion_; }
  /// Reads up to `lines` more lines, and no more than `chars` characters
  /// (or converts about `lines` more); true once the whole text is there.
  bool ReadPiece(int lines, int chars);
  /// The whole text, read first where it is not yet.
  const std::string& Text();

 private:
  void ReadRest();
  void Finish();
  void Append(std::string_view piece);
  bool Convert(int lines);
  static void BeforeInsert(GtkTextBuffer*, GtkTextIter* at, gchar*, gint, gpointer self);
  static void BeforeDelete(GtkTextBuffer*, GtkTextIter* start, GtkTextIter* end, gpointer self);

  std::string text_;
  std::unique_ptr<TextConversion> conversion_;  // until its result is complete
  GtkTextBuffer* buffer_ = nullptr;             // referenced while there is more to read
  GtkTextMark* next_ = nullptr;                 // the first character not read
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
