// Copy, cut, paste and delete of large amounts in the text area, done in
// steps: against the toolkit's own single call on the real widgets.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main_window_fixture.h"
#include "toolkit/gobject_ref.h"
#include "toolkit/stepped_edit.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;

// Line ends of every kind, characters of two and three bytes, a long line
// and an empty one, so pieces end everywhere.
const std::string kText =
    "alpha\nbeta\r\ngamma\rdelta\xe2\x80\xa9"
    "epsilon \xc3\xa9t\xc3\xa9 \xe2\x82\xac\n\n" +
    std::string(40, 'w') + "\xc3\xbc" + std::string(25, 'v') + "\r\n\r\nlast line, no end";
// Pasted texts: CR LF pairs a piece might split, a line far longer than a
// piece, a single character.
const std::string kPastes[] = {
    "abcdef\r\none\r\ntwo\r\n\r\nthree\rfour\n",
    std::string(30, 'p') + "\xe2\x82\xac\xe2\x82\xac" + std::string(9, 'q') + "\n\xc3\xa9",
    "x",
};

// The defaulted comparison takes in the caret, the selection bound and the line count as well as
// the text, so two runs that give the same characters but leave the caret elsewhere still differ.
struct State {
  std::string text;
  int insert, bound;
  int lines = 0;  // the widget's own count: a CR and LF it took apart count twice
  bool operator==(const State&) const = default;
};

// Found by GoogleTest when a comparison of two states fails, so the message shows both in words.
std::ostream& operator<<(std::ostream& os, const State& s) {
  return os << "text \"" << s.text << "\", caret " << s.insert << ", selection bound " << s.bound << ", " << s.lines
            << " lines";
}

// The lines the widget makes of `text` in one insert.
int LinesOf(const std::string& text) {
  // A scratch buffer with its own tag table takes the text in a single call, so a CR LF pair
  // counts as one line end. The reference from the creation is dropped here once the count is
  // read.
  GtkTextBuffer* b = gtk_text_buffer_new(nullptr);
  gtk_text_buffer_set_text(b, text.data(), static_cast<int>(text.size()));
  const int n = gtk_text_buffer_get_line_count(b);
  g_object_unref(b);
  return n;
}

// Most tests here follow one pattern: Set() lays out text and selection, TinySteps() shrinks the
// pieces, Press() starts a command, WaitDone() runs the main loop until it ends, and Now() is
// compared with an expected state. That state comes from Reference() or is written out by hand.
// Limits belong to the text area, so loops put the defaults back with SetLimits({}) after each
// pass.
class SteppedEditTest : public guitest::MainWindowTest {
 protected:
  GtkTextView* View() const { return form_->Memo1->View(); }
  GtkTextBuffer* Buffer() const { return gtk_text_view_get_buffer(View()); }
  tk::SteppedEdits& Edits() const { return form_->Memo1->Edits(); }
  GtkClipboard* Clipboard() const { return gtk_widget_get_clipboard(GTK_WIDGET(View()), GDK_SELECTION_CLIPBOARD); }

  // Every command goes in steps, one piece of two lines or seven
  // characters a step.
  void TinySteps() {
    tk::SteppedEdits::Limits limits;
    limits.stepped_above = 0;
    limits.piece_lines = 2;
    limits.piece_chars = 7;
    // No time allowance, so a step does not go on to further pieces and the tests can catch a
    // command half done.
    limits.step_time = {};
    Edits().SetLimits(limits);
  }

  // `insert` and `bound` count characters, while the length given to the buffer is in bytes. The
  // caret goes to `insert`, which may lie after `bound`; equal values leave a caret with no
  // selection.
  void Set(const std::string& text, int insert, int bound) {
    gtk_text_buffer_set_text(Buffer(), text.data(), static_cast<int>(text.size()));
    GtkTextIter i, b;
    gtk_text_buffer_get_iter_at_offset(Buffer(), &i, insert);
    gtk_text_buffer_get_iter_at_offset(Buffer(), &b, bound);
    gtk_text_buffer_select_range(Buffer(), &i, &b);
  }
  int MarkOffset(GtkTextMark* mark) const {
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_mark(Buffer(), &it, mark);
    return gtk_text_iter_get_offset(&it);
  }
  // Reads the buffer as it stands, so it also serves in the middle of a stepped command. TRUE
  // takes in invisible text too.
  State Now() const {
    GtkTextIter b, e;
    gtk_text_buffer_get_bounds(Buffer(), &b, &e);
    return {tk::OwnedGString(gtk_text_buffer_get_text(Buffer(), &b, &e, TRUE)).str(),
            MarkOffset(gtk_text_buffer_get_insert(Buffer())), MarkOffset(gtk_text_buffer_get_selection_bound(Buffer())),
            gtk_text_buffer_get_line_count(Buffer())};
  }
  // Waiting for the clipboard runs the main loop, so a command still under way could advance
  // during this call; the tests wait for the command's end first.
  std::string ClipboardText() const { return tk::OwnedGString(gtk_clipboard_wait_for_text(Clipboard())).str(); }
  void Press(guint key, GdkModifierType modifiers = GdkModifierType(0)) {
    // Runs the view's key binding directly, with no X event or keyboard focus needed. A failed
    // ASSERT returns from this helper, not from the test that called it.
    ASSERT_TRUE(gtk_bindings_activate(GTK_OBJECT(View()), key, modifiers)) << "no binding for key " << key;
  }
  void WaitDone(const char* what) {
    EXPECT_TRUE(guitest::WaitUntil([&] { return !Edits().Busy(); }))
        << "waited 5 s in vain for the " << what << " to end";
  }
  // What the key does with the toolkit's own handlers alone.
  State Reference(guint key, GdkModifierType modifiers) {
    // Matching on the user data alone picks out the handlers connected with Edits() as their data,
    // leaving the toolkit's class handlers to do the work. The unblocking below must use the same
    // match, or the stepped commands would stay off for the rest of the test.
    g_signal_handlers_block_matched(View(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &Edits());
    Press(key, modifiers);
    // The toolkit's paste receives its text through a clipboard request that may need the main
    // loop, so the result is read after a short run of it.
    guitest::Settle(20);
    g_signal_handlers_unblock_matched(View(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &Edits());
    return Now();
  }
};

struct Key {
  const char* name;
  guint key;
  GdkModifierType modifiers;
};

// The first two remove the selection and leave the clipboard alone; the last two cut. The test
// therefore compares the clipboard as well as the text.
const Key kRemovingKeys[] = {
    {"Delete", GDK_Delete, GdkModifierType(0)},
    {"BackSpace", GDK_BackSpace, GdkModifierType(0)},
    {"Ctrl+X", GDK_x, GDK_CONTROL_MASK},
    {"Shift+Delete", GDK_Delete, GDK_SHIFT_MASK},
};

// kText's characters.
constexpr int kEnd = 126;

// Selections as (caret, bound): all of it either way round, from the start,
// to the end, across line ends of each kind, one character.
const std::pair<int, int> kSelections[] = {{0, kEnd}, {kEnd, 0}, {0, 9},   {30, kEnd},
                                           {3, 26},   {26, 3},   {12, 13}, {kEnd - 1, kEnd}};

TEST_F(SteppedEditTest, RemovingInStepsEndsAsTheToolkitsOwnRemoval) {
  // The offsets in kSelections rest on this count, which is in characters: the accented letters,
  // the euro sign and U+2029 take several bytes but count once each.
  ASSERT_EQ(g_utf8_strlen(kText.c_str(), -1), kEnd);
  for (const Key& key : kRemovingKeys) {
    for (const auto& [caret, bound] : kSelections) {
      SCOPED_TRACE(testing::Message() << key.name << " on the selection " << caret << ".." << bound);
      gtk_clipboard_set_text(Clipboard(), "before", -1);
      Set(kText, caret, bound);
      const State expected = Reference(key.key, key.modifiers);
      const std::string expected_clipboard = ClipboardText();

      // The reference run may have cut into the clipboard, and it changed the text, so both are
      // set up again for the stepped run.
      gtk_clipboard_set_text(Clipboard(), "before", -1);
      Set(kText, caret, bound);
      TinySteps();
      Press(key.key, key.modifiers);
      // Not done in the one call: the text is still there.
      EXPECT_TRUE(Edits().Busy());
      EXPECT_EQ(Now().text, kText);
      WaitDone(key.name);
      EXPECT_EQ(Now(), expected);
      EXPECT_EQ(ClipboardText(), expected_clipboard);
      Edits().SetLimits({});
    }
  }
}

// Each paste runs twice from the same start, once by the toolkit and once in steps. Comparing the
// line count catches a CR LF pair inserted as two separate pieces, which would leave the text
// equal but add a line.
TEST_F(SteppedEditTest, PastingInStepsEndsAsTheToolkitsOwnPaste) {
  // Carets with no selection, then selections the paste replaces.
  const std::pair<int, int> places[] = {{0, 0},    {6, 6},    {12, 12}, {kEnd, kEnd},
                                        {0, kEnd}, {kEnd, 0}, {3, 26},  {30, kEnd}};
  const Key keys[] = {{"Ctrl+V", GDK_v, GDK_CONTROL_MASK}, {"Shift+Insert", GDK_Insert, GDK_SHIFT_MASK}};
  for (const Key& key : keys) {
    for (const std::string& pasted : kPastes) {
      for (const auto& [caret, bound] : places) {
        SCOPED_TRACE(testing::Message() << key.name << " of \"" << pasted << "\" at " << caret << ".." << bound);
        gtk_clipboard_set_text(Clipboard(), pasted.data(), static_cast<int>(pasted.size()));
        Set(kText, caret, bound);
        const State expected = Reference(key.key, key.modifiers);

        Set(kText, caret, bound);
        TinySteps();
        Press(key.key, key.modifiers);
        // Seven is the piece size set in TinySteps(). The single "x" fits in one piece, so nothing
        // is asked about its state midway.
        if (pasted.size() > 7) {
          EXPECT_TRUE(Edits().Busy());
          EXPECT_NE(Now().text, expected.text);
        }
        WaitDone(key.name);
        EXPECT_EQ(Now(), expected);
        Edits().SetLimits({});
      }
    }
  }
}

// A copy in steps must deliver the text as it was at the key press, even if the buffer changes
// before the copy has read it all. Each edit hits the copied range in a different place.
TEST_F(SteppedEditTest, WhatWasCopiedStaysWhatItWasWhateverTheTextDoesNext) {
  struct Edit {
    const char* what;
    std::function<void(GtkTextBuffer*)> apply;
  };
  // Returns a function that holds the offset by value; the iterator is made when the edit is
  // applied, since a buffer change makes older iterators invalid.
  const auto insert_at = [](int offset) {
    return [offset](GtkTextBuffer* b) {
      GtkTextIter it;
      gtk_text_buffer_get_iter_at_offset(b, &it, offset);
      gtk_text_buffer_insert(b, &it, "NEW\n", -1);
    };
  };
  const auto remove = [](int from, int to) {
    return [from, to](GtkTextBuffer* b) {
      GtkTextIter s, e;
      gtk_text_buffer_get_iter_at_offset(b, &s, from);
      gtk_text_buffer_get_iter_at_offset(b, &e, to);
      gtk_text_buffer_delete(b, &s, &e);
    };
  };
  // The copy below takes characters 3 to 70 (of 126).
  const Edit edits[] = {
      {"an insert inside", insert_at(40)},
      {"an insert where the copy starts", insert_at(3)},
      {"an insert where it ends", insert_at(70)},
      {"a delete across its start", remove(0, 10)},
      {"a delete across its end", remove(60, 90)},
      {"a delete outside it", remove(72, 126)},
      {"the text replaced", [](GtkTextBuffer* b) { gtk_text_buffer_set_text(b, "other", -1); }},
  };
  GtkTextIter s, e;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    Set(kText, 3, 70);
    gtk_text_buffer_get_selection_bounds(Buffer(), &s, &e);
    // Taken before the key press, as the text to expect after the edit has changed the buffer.
    const std::string copied = tk::OwnedGString(gtk_text_buffer_get_text(Buffer(), &s, &e, TRUE)).str();
    TinySteps();
    Press(GDK_c, GDK_CONTROL_MASK);
    ASSERT_TRUE(Edits().Busy());
    edit.apply(Buffer());
    WaitDone("copy");
    EXPECT_EQ(ClipboardText(), copied);
    // And a paste of it gives that text too.
    Set("", 0, 0);
    Press(GDK_v, GDK_CONTROL_MASK);
    WaitDone("paste");
    // The caret is counted in characters: the copied range has 67 of them in 73 bytes.
    const int n = g_utf8_strlen(copied.c_str(), -1);
    EXPECT_EQ(Now(), (State{copied, n, n, LinesOf(copied)}));
    Edits().SetLimits({});
  }
}

// Runs with the default limits, unlike the tests that call TinySteps(). Copy, delete and paste
// build on each other: the copy leaves the selection for the delete, and the paste brings the text
// back from the clipboard.
TEST_F(SteppedEditTest, SmallCommandsAreTheToolkitsOwnAndLargeOnesGoInSteps) {
  // Lines of ten characters: 6000 are below the size that goes in steps,
  // 7000 above it.
  std::string small, large;
  for (int i = 0; i < 6000; ++i) small += "line " + std::to_string(10000 + i).substr(1) + "\n";
  for (int i = 0; i < 7000; ++i) large += "line " + std::to_string(10000 + i).substr(1) + "\n";
  const int small_chars = 60000, large_chars = 70000;
  struct Case {
    const std::string& text;
    int chars;
    bool stepped;
  };
  for (const Case& c : {Case{small, small_chars, false}, Case{large, large_chars, true}}) {
    SCOPED_TRACE(c.stepped ? "large" : "small");
    Set(c.text, c.chars, 0);
    Press(GDK_c, GDK_CONTROL_MASK);
    EXPECT_EQ(Edits().Busy(), c.stepped);
    WaitDone("copy");
    EXPECT_EQ(ClipboardText(), c.text);

    Press(GDK_Delete);
    EXPECT_EQ(Edits().Busy(), c.stepped);
    WaitDone("delete");
    // An empty buffer still counts one line.
    EXPECT_EQ(Now(), (State{"", 0, 0, 1}));

    Press(GDK_v, GDK_CONTROL_MASK);
    EXPECT_EQ(Edits().Busy(), c.stepped);
    WaitDone("paste");
    EXPECT_EQ(Now(), (State{c.text, c.chars, c.chars, LinesOf(c.text)}));
  }
}

TEST_F(SteppedEditTest, TheContextMenuCutsPastesAndDeletesInSteps) {
  struct Case {
    const char* item;
    State expected;
  };
  // On "alpha\nbeta..." with "alpha" selected, and "pasted" on the clipboard.
  const std::string rest = kText.substr(5);
  // "pasted" holds no line end, so all three results have as many lines as `rest`. The caret ends
  // at 0 after a removal and at 6, behind the pasted word, after the paste.
  const Case cases[] = {
      {GTK_STOCK_CUT, {rest, 0, 0, LinesOf(rest)}},
      {GTK_STOCK_PASTE, {"pasted" + rest, 6, 6, LinesOf(rest)}},
      {GTK_STOCK_DELETE, {rest, 0, 0, LinesOf(rest)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    gtk_clipboard_set_text(Clipboard(), "pasted", -1);
    Set(kText, 5, 0);
    TinySteps();
    GtkWidget* menu = nullptr;
    // The view hands out its menu through this signal. The unary plus turns the lambda into a
    // plain function pointer, which G_CALLBACK can cast. The handler holds the address of a local
    // variable, so it is disconnected right after the emission.
    const gulong id = g_signal_connect(
        View(), "populate-popup",
        G_CALLBACK(+[](GtkTextView*, GtkMenu* m, gpointer out) { *static_cast<GtkWidget**>(out) = GTK_WIDGET(m); }),
        &menu);
    gboolean shown = FALSE;
    g_signal_emit_by_name(View(), "popup-menu", &shown);
    g_signal_handler_disconnect(View(), id);
    ASSERT_NE(menu, nullptr);
    GtkMenuItem* item = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    // A stock item's label is its stock id, so the search does not depend on the language of the
    // shown text.
    for (GList* l = items; l; l = l->next)
      if (GTK_IS_IMAGE_MENU_ITEM(l->data) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)), c.item) == 0)
        item = GTK_MENU_ITEM(l->data);
    // Frees the list alone; the items belong to the menu.
    g_list_free(items);
    ASSERT_NE(item, nullptr);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    gtk_menu_item_activate(item);
    EXPECT_TRUE(Edits().Busy());
    WaitDone(c.item);
    EXPECT_EQ(Now(), c.expected);
    Edits().SetLimits({});
  }
}

TEST_F(SteppedEditTest, CommandsThatComeDuringOneWaitForIt) {
  Set(kText, kEnd, 0);
  TinySteps();
  // Cut all, paste it back twice, then remove the last character.
  Press(GDK_x, GDK_CONTROL_MASK);
  // Pressed while the cut is under way, so the pastes must wait for the text it puts on the
  // clipboard. In characters the buffer goes from 126 to 0, 126, 252 and finally 251.
  Press(GDK_v, GDK_CONTROL_MASK);
  Press(GDK_v, GDK_CONTROL_MASK);
  Press(GDK_BackSpace);
  ASSERT_TRUE(Edits().Busy());
  WaitDone("cut and pastes");
  const std::string twice = kText + kText;
  const std::string left = twice.substr(0, twice.size() - 1);
  EXPECT_EQ(Now(), (State{left, 2 * kEnd - 1, 2 * kEnd - 1, LinesOf(left)}));
}

// A listing run replaces the text, so a stepped command left running would mix its pieces into the
// new listing. Starting a run must end it, and so must closing the program.
TEST_F(SteppedEditTest, AListingRunOrACloseEndsThemWhereTheyAre) {
  const fs::path top = Temp() / "proj";
  fs::create_directories(top / "src");
  std::ofstream(top / "notes.txt") << "x";
  const std::string listing = top.string() + "\n\tnotes\n\tsrc\n";
  struct Case {
    const char* what;
    guint key;
    GdkModifierType modifiers;
  };
  const Case cases[] = {
      {"paste", GDK_v, GDK_CONTROL_MASK}, {"delete", GDK_Delete, GdkModifierType(0)}, {"cut", GDK_x, GDK_CONTROL_MASK}};
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "old line " + std::to_string(i) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gtk_clipboard_set_text(Clipboard(), long_text.data(), static_cast<int>(long_text.size()));
    // The text is plain ASCII, so its size in bytes is also its end offset in characters.
    Set(long_text, 0, static_cast<int>(long_text.size()));
    TinySteps();
    Press(c.key, c.modifiers);
    // Lets a few steps happen without blocking. The text is 3790 characters, so at seven or fewer
    // a piece it needs hundreds of steps and is still busy after five passes.
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(Edits().Busy());
    form_->RunListing(top.string());
    EXPECT_FALSE(Edits().Busy());
    // Gives any step left over a chance to run before the listing is compared.
    guitest::Settle(50);
    EXPECT_EQ(Text(), listing);
    // Though the run ended the cut early, the clipboard must hold the whole text, not just the
    // pieces handled so far.
    if (c.key == GDK_x) {
      EXPECT_EQ(ClipboardText(), long_text);
    }
    Edits().SetLimits({});
  }

  // A close: the paste goes no further.
  Set("", 0, 0);
  TinySteps();
  // The clipboard still holds the long text from the last case, the cut.
  Press(GDK_v, GDK_CONTROL_MASK);
  for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(Edits().Busy());
  app_.Terminate();
  const State at_close = Now();
  // Some pieces had gone in before the close; they stay, and the state after another run of the
  // main loop must be the same.
  EXPECT_NE(at_close.text, "");
  guitest::Settle(50);
  EXPECT_FALSE(Edits().Busy());
  EXPECT_EQ(Now(), at_close);
}

}  // namespace
}  // namespace verlamo
