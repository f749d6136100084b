// The text area's lines copied as tree lines, Markdown, HTML and JSON:
// from a listing, an edited one, a selection and a listing in tree form,
// through the menu, the key and in steps, read back from the clipboard.
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/print_listing.h"
#include "listing/forms/form_parts.h"
#include "tests/main_window_fixture.h"
#include "toolkit/gobject_ref.h"
#include "toolkit/stepped_edit.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;

const struct {
  CopyForm form;
  PrintFormat print;
  const char* label;
} kForms[] = {
    {CopyForm::kTree, PrintFormat::kTree, "ツリーとしてコピー"},
    {CopyForm::kMarkdown, PrintFormat::kMarkdown, "Markdown としてコピー"},
    {CopyForm::kHtml, PrintFormat::kHtml, "HTML としてコピー"},
    {CopyForm::kJson, PrintFormat::kJson, "JSON としてコピー"},
};

class CopyAsTest : public guitest::MainWindowTest {
 protected:
  GtkTextView* View() const { return form_->Memo1->View(); }
  GtkTextBuffer* Buffer() const { return gtk_text_view_get_buffer(View()); }
  tk::SteppedEdits& Edits() const { return form_->Memo1->Edits(); }
  GtkClipboard* Clipboard() const { return gtk_widget_get_clipboard(GTK_WIDGET(View()), GDK_SELECTION_CLIPBOARD); }
  std::string ClipboardText() const { return tk::OwnedGString(gtk_clipboard_wait_for_text(Clipboard())).str(); }

  // One file and one folder in each folder, every folder holding
  // something, so the order is the same on every file system and the
  // text tells every folder: proj, notes.txt, src, main.c, lib, x.c.
  fs::path MakeProject() {
    const fs::path top = Temp() / "proj";
    fs::create_directories(top / "src" / "lib");
    std::ofstream(top / "notes.txt") << "n";
    std::ofstream(top / "src" / "main.c") << "m";
    std::ofstream(top / "src" / "lib" / "x.c") << "x";
    return top;
  }

  // With the extensions, unless a test ticks 拡張子除外 again.
  void List(const fs::path& folder, bool strip_extension = false) {
    form_->ExtOut->SetChecked(strip_extension);
    form_->RunListing(folder.string());
    guitest::Settle();
  }

  std::string Copy(CopyForm form) {
    gtk_clipboard_set_text(Clipboard(), "before", -1);
    form_->CopyAs(form);
    EXPECT_TRUE(guitest::WaitUntil([&] { return !Edits().Busy(); })) << "waited 5 s in vain for the copy to end";
    return ClipboardText();
  }

  // What --print writes for the folder in that form, as the window's
  // 拡張子除外 stands.
  std::string Printed(const fs::path& folder, PrintFormat format) {
    PrintOptions options;
    options.folder = folder.string();
    options.format = format;
    options.strip_extension = form_->ExtOut->Checked();
    const fs::path out = Temp() / "printed";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(PrintListing(options, fd, STDERR_FILENO, nullptr), 0);
    close(fd);
    std::ifstream in(out, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void Select(int from_line, int from_offset, int to_line, int to_offset) {
    GtkTextIter a, b;
    gtk_text_buffer_get_iter_at_line_offset(Buffer(), &a, from_line, from_offset);
    gtk_text_buffer_get_iter_at_line_offset(Buffer(), &b, to_line, to_offset);
    gtk_text_buffer_select_range(Buffer(), &a, &b);
  }

  int Offset(GtkTextMark* mark) const {
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_mark(Buffer(), &it, mark);
    return gtk_text_iter_get_offset(&it);
  }

  // The text area's menu as the toolkit builds it, the window's items added.
  GtkWidget* PopupMenu() {
    GtkWidget* menu = nullptr;
    const gulong id = g_signal_connect_after(
        View(), "populate-popup",
        G_CALLBACK(+[](GtkTextView*, GtkMenu* m, gpointer out) { *static_cast<GtkWidget**>(out) = GTK_WIDGET(m); }),
        &menu);
    gboolean shown = FALSE;
    g_signal_emit_by_name(View(), "popup-menu", &shown);
    g_signal_handler_disconnect(View(), id);
    return menu;
  }

  void TearDown() override { guitest::RemovePending(); }
};

TEST_F(CopyAsTest, EachFormOfAListingIsWhatThePrintFormWrites) {
  const fs::path top = MakeProject();
  // The names as they stand: without their extensions, none is taken off again.
  for (const bool strip : {false, true}) {
    List(top, strip);
    const std::string text = Text();
    for (const auto& f : kForms) {
      SCOPED_TRACE(f.label);
      EXPECT_EQ(Copy(f.form), Printed(top, f.print));
      EXPECT_EQ(Text(), text);
    }
  }
}

TEST_F(CopyAsTest, AnEditedListingIsCopiedAsItStandsNow) {
  const fs::path top = MakeProject();
  List(top);
  const std::string header = top.string();
  ASSERT_EQ(Text(), header + "\n\tnotes.txt\n\tsrc\n\t\tmain.c\n\t\tlib\n\t\t\tx.c\n");
  // main.c's line goes; a line with spaces in its name is typed in after notes.txt.
  GtkTextIter a, b;
  gtk_text_buffer_get_iter_at_line(Buffer(), &a, 3);
  gtk_text_buffer_get_iter_at_line(Buffer(), &b, 4);
  gtk_text_buffer_delete_interactive(Buffer(), &a, &b, TRUE);
  gtk_text_buffer_get_iter_at_line(Buffer(), &a, 2);
  gtk_text_buffer_place_cursor(Buffer(), &a);
  gtk_text_buffer_insert_interactive_at_cursor(Buffer(), "\tmy notes 2.txt\n", -1, TRUE);
  const int caret = Offset(gtk_text_buffer_get_insert(Buffer()));
  const std::string edited = Text();
  ASSERT_EQ(edited, header + "\n\tnotes.txt\n\tmy notes 2.txt\n\tsrc\n\t\tlib\n\t\t\tx.c\n");

  EXPECT_EQ(Copy(CopyForm::kTree), header +
                                       "\n├── notes.txt\n├── my notes 2.txt\n└── src\n"
                                       "    └── lib\n        └── x.c\n");
  std::string md_header;
  AppendMarkdownText(md_header, header);
  EXPECT_EQ(Copy(CopyForm::kMarkdown),
            "- " + md_header + "\n  - notes.txt\n  - my notes 2.txt\n  - src\n    - lib\n" + "      - x.c\n");
  const std::string json = Copy(CopyForm::kJson);
  EXPECT_NE(json.find("{\"type\":\"file\",\"name\":\"my notes 2.txt\"}"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"type\":\"report\",\"directories\":2,\"files\":3}"), std::string::npos) << json;
  const std::string html = Copy(CopyForm::kHtml);
  EXPECT_NE(html.find("my notes 2.txt"), std::string::npos) << html;
  EXPECT_EQ(html.find("main.c"), std::string::npos) << html;
  // Nothing of it changed the text area, its caret or its selection.
  EXPECT_EQ(Text(), edited);
  EXPECT_EQ(Offset(gtk_text_buffer_get_insert(Buffer())), caret);
  EXPECT_EQ(Offset(gtk_text_buffer_get_selection_bound(Buffer())), caret);
}

TEST_F(CopyAsTest, TheUnitOfTheLastListingReadsTheLevels) {
  const fs::path top = MakeProject();
  form_->SpaceBtn->SetChecked(true);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(form_->SpinEdit1->Widget()), 3);
  List(top);
  ASSERT_EQ(Text(), top.string() + "\n    notes.txt\n    src\n        main.c\n        lib\n            x.c\n");
  // The controls changed after the run do not change how its text reads.
  form_->TabBtn->SetChecked(true);
  EXPECT_EQ(Copy(CopyForm::kTree), Printed(top, PrintFormat::kTree));
}

TEST_F(CopyAsTest, ASelectionOfLinesIsCopiedAloneWithItsFirstLineAsTheTop) {
  const fs::path top = MakeProject();
  List(top);
  const std::string all = Copy(CopyForm::kTree);
  const struct {
    int from_line, from_offset, to_line, to_offset;
    std::string tree;
  } kCases[] = {
      // Inside src's line to inside lib's: the whole lines.
      {2, 2, 4, 3, "\tsrc\n├── main.c\n└── lib\n"},
      // Backwards, to the start of x.c's line: that line is not one of them.
      {5, 0, 2, 0, "\tsrc\n├── main.c\n└── lib\n"},
      // From main.c's line into x.c's: the top is the first line as it
      // is, the lines below it one level below it or deeper.
      {3, 0, 5, 5, "\t\tmain.c\n└── lib\n    └── x.c\n"},
      // Within one line, or no selection: everything.
      {1, 1, 1, 5, all},
      {4, 1, 4, 1, all},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tree);
    Select(c.from_line, c.from_offset, c.to_line, c.to_offset);
    EXPECT_EQ(Copy(CopyForm::kTree), c.tree);
  }
}

TEST_F(CopyAsTest, AListingInTreeFormIsReadAsOne) {
  const fs::path top = MakeProject();
  List(top);
  const std::string markdown = Copy(CopyForm::kMarkdown);
  const std::string json = Copy(CopyForm::kJson);
  const std::string tree = Copy(CopyForm::kTree);
  // The tree lines pasted into the text area, and their ASCII form typed in.
  for (const std::string& text : {tree, Printed(top, PrintFormat::kTree)}) {
    gtk_text_buffer_set_text(Buffer(), text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(Copy(CopyForm::kMarkdown), markdown);
    EXPECT_EQ(Copy(CopyForm::kJson), json);
    EXPECT_EQ(Copy(CopyForm::kTree), tree);
  }
  const std::string ascii = top.string() + "\n|-- notes.txt\n`-- src\n    |-- main.c\n    `-- lib\n        `-- x.c\n";
  gtk_text_buffer_set_text(Buffer(), ascii.data(), static_cast<int>(ascii.size()));
  EXPECT_EQ(Copy(CopyForm::kMarkdown), markdown);
}

TEST_F(CopyAsTest, TheMenuAndTheKeyCopy) {
  const fs::path top = MakeProject();
  List(top);
  GtkWidget* menu = PopupMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<GtkWidget*> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) items.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  // After the toolkit's own items: a separator, then the four copies in
  // this order, each sensitive.
  std::size_t at = 0;
  while (at < items.size() && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(items[at])), kForms[0].label) != 0) ++at;
  ASSERT_LT(at, items.size()) << "no item " << kForms[0].label;
  ASSERT_GE(at, 1u);
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[at - 1]));
  ASSERT_GE(items.size(), at + 4);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[at + i])), kForms[i].label);
    EXPECT_TRUE(gtk_widget_is_sensitive(items[at + i]));
  }
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kForms[i].label);
    gtk_clipboard_set_text(Clipboard(), "before", -1);
    gtk_menu_item_activate(GTK_MENU_ITEM(items[at + i]));
    ASSERT_TRUE(guitest::WaitUntil([&] { return !Edits().Busy(); }));
    EXPECT_EQ(ClipboardText(), Printed(top, kForms[i].print));
  }

  gtk_clipboard_set_text(Clipboard(), "before", -1);
  ASSERT_TRUE(guitest::MakeActive(form_->Window()));
  gtk_widget_grab_focus(GTK_WIDGET(View()));
  const std::string text = Text();
  guitest::Key(GTK_WIDGET(View()), GDK_c, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  ASSERT_TRUE(guitest::WaitUntil([&] { return !Edits().Busy(); }));
  EXPECT_EQ(ClipboardText(), Printed(top, PrintFormat::kTree));
  EXPECT_EQ(Text(), text);

  // An empty text area has nothing to copy.
  gtk_text_buffer_set_text(Buffer(), "", 0);
  menu = PopupMenu();
  ASSERT_NE(menu, nullptr);
  children = gtk_container_get_children(GTK_CONTAINER(menu));
  int insensitive = 0;
  for (GList* l = children; l; l = l->next) {
    for (const auto& f : kForms) {
      if (g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)), f.label) == 0)
        insensitive += !gtk_widget_is_sensitive(GTK_WIDGET(l->data));
    }
  }
  g_list_free(children);
  EXPECT_EQ(insensitive, 4);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  gtk_clipboard_set_text(Clipboard(), "before", -1);
  guitest::Key(GTK_WIDGET(View()), GDK_c, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_FALSE(Edits().Busy());
  EXPECT_EQ(ClipboardText(), "before");
}

TEST_F(CopyAsTest, ACopyInStepsIsTheTextAsItWasWhenCopied) {
  const fs::path top = MakeProject();
  List(top);
  const std::string tree = Copy(CopyForm::kTree);
  tk::SteppedEdits::Limits limits;
  limits.piece_lines = 1;
  limits.piece_chars = 3;
  limits.step_time = {};
  Edits().SetLimits(limits);
  for (const auto& f : kForms) {
    SCOPED_TRACE(f.label);
    const std::string before = Text();
    const std::string want = Printed(top, f.print);
    gtk_clipboard_set_text(Clipboard(), "before", -1);
    form_->CopyAs(f.form);
    ASSERT_TRUE(Edits().Busy());
    // Typed in the middle while the copy is read: the copy does not see it.
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(Buffer(), &at, 3);
    gtk_text_buffer_insert_interactive(Buffer(), &at, "\t\ttyped\n", -1, TRUE);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !Edits().Busy(); }));
    EXPECT_EQ(ClipboardText(), want);
    gtk_text_buffer_set_text(Buffer(), before.data(), static_cast<int>(before.size()));
  }
  Edits().SetLimits({});
  EXPECT_EQ(Copy(CopyForm::kTree), tree);
}

}  // namespace
}  // namespace verlamo
