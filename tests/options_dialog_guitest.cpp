// The listing options dialog and the output forms in the window: each
// control sets the option it names, the listing it makes is the print
// form's, OK lists again only what the user has not edited, Cancel changes
// nothing, a bad pattern is refused in the dialog.
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/listing_choices.h"
#include "app/cli/print_listing.h"
#include "save/file_form.h"
#include "tests/main_window_fixture.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

GtkWidget* FindNamed(GtkWidget* w, const std::string& name) {
  if (gtk_widget_get_name(w) == name) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = children; l && !found; l = l->next) found = FindNamed(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

void ForEachWidget(GtkWidget* w, const std::function<void(GtkWidget*)>& fn) {
  fn(w);
  if (!GTK_IS_CONTAINER(w)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = children; l; l = l->next) ForEachWidget(GTK_WIDGET(l->data), fn);
  g_list_free(children);
}

// The control named `name` in the dialog; a missing one fails the test.
GtkWidget* Control(GtkWidget* dialog, const std::string& name) {
  GtkWidget* w = FindNamed(dialog, name);
  EXPECT_NE(w, nullptr) << "the dialog has no control " << name;
  return w;
}

// What a user does: a click toggles a box, the combo takes an item, the
// text is typed in.
void Click(GtkWidget* dialog, const char* name) { gtk_button_clicked(GTK_BUTTON(Control(dialog, name))); }
void Pick(GtkWidget* dialog, const char* name, int item) {
  gtk_combo_box_set_active(GTK_COMBO_BOX(Control(dialog, name)), item);
}
void Type(GtkWidget* dialog, const char* name, const std::string& text) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Control(dialog, name)));
  gtk_text_buffer_set_text(buffer, text.c_str(), -1);
}
std::string TextOf(GtkWidget* dialog, const char* name) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Control(dialog, name)));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  return tk::OwnedGString(gtk_text_buffer_get_text(buffer, &start, &end, FALSE)).str();
}
void Answer(GtkWidget* dialog, int response) {
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
}

std::string Printed(const PrintOptions& options) {
  const int out = memfd_create("print", MFD_CLOEXEC);
  EXPECT_GE(out, 0);
  EXPECT_EQ(PrintListing(options, out, STDERR_FILENO, nullptr), 0);
  std::string printed(static_cast<std::size_t>(lseek(out, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(out, printed.data(), printed.size(), 0), static_cast<ssize_t>(printed.size()));
  close(out);
  return printed;
}

ListingChoices Choices(const Args& args) {
  const CommandLine cl = ParseCommandLine(args);
  EXPECT_EQ(cl.command, Command::kWindow) << testing::PrintToString(args) << ": " << cl.error;
  return ChoicesOf(cl);
}

class OptionsDialogTest : public guitest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_TRUE(guitest::MakeActive(form_->Window()));
  }
  // Opens the dialog as Ctrl+, does; each step runs on the dialog once it
  // is shown, the next one after the dialog has handled what the one
  // before did. Returns whether a dialog was shown at all.
  bool InDialog(std::vector<std::function<void(GtkWidget*)>> steps) {
    bool shown = false;
    Chain(std::move(steps), 0, &shown);
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(form_->Window()));
    guitest::Key(focus ? focus : form_->Button1->Widget(), GDK_comma, GDK_CONTROL_MASK);
    // Ctrl+, returns once the dialog is closed and its listing made.
    EXPECT_EQ(guitest::FindTopLevel(GTK_TYPE_DIALOG), nullptr);
    return shown;
  }
  void Chain(std::vector<std::function<void(GtkWidget*)>> steps, std::size_t i, bool* shown) {
    if (i == steps.size()) return;
    guitest::WhenShown(GTK_TYPE_DIALOG, [this, steps, i, shown](GtkWidget* d) {
      *shown = true;
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "一覧の設定");
      Chain(steps, i + 1, shown);
      steps[i](d);
    });
  }
  std::string Saved() {
    const std::string saved = (Temp() / "saved.txt").string();
    form_->SaveTo(saved);
    std::ifstream in(saved, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  PrintOptions PrintFor(const ListingChoices& choices, const std::string& root) {
    return PrintOptionsFor(choices, root, form_->TabBtn->Checked(), form_->SpinEdit1->Value(),
                           form_->DirOnly->Checked(), form_->ExtOut->Checked());
  }
  // A tree where every listing option shows: hidden names, git's rules,
  // an empty folder, depth, names and sizes to sort, a link to a folder.
  std::string MakeTree() {
    const std::string root = (Temp() / "tree").string();
    using testutil::MakeDir;
    using testutil::MakeFile;
    MakeDir(root);
    if (std::system(("git init -q '" + root + "'").c_str()) != 0) ADD_FAILURE() << "git init failed";
    MakeFile(root + "/.gitignore", "*.log\n");
    MakeFile(root + "/.hidden", "h");
    MakeFile(root + "/b10.c", std::string(300, 'x'));
    MakeFile(root + "/b9.c", std::string(5000, 'x'));
    MakeFile(root + "/a.o", "o");
    MakeFile(root + "/run.log", "l");
    MakeFile(root + "/my file.txt", "m");
    MakeDir(root + "/empty");
    MakeDir(root + "/src");
    MakeDir(root + "/src/deep");
    MakeFile(root + "/src/main.c", "int main;");
    MakeFile(root + "/src/deep/x.c", "x");
    testutil::MakeLink("src", root + "/srclink");
    return root;
  }
};

// Each control, set by itself from a dialog that starts with no choice
// made, sets the option the command line names; OK lists the folder
// again at once, and the listing is what the print form writes for it.
TEST_F(OptionsDialogTest, EachControlSetsItsOptionAndOkListsAgain) {
  const std::string root = MakeTree();
  struct Case {
    std::function<void(GtkWidget*)> set;
    Args args;
  };
  const Case cases[] = {
      {[](GtkWidget* d) { Pick(d, "Format", 1); }, {"--format", "tree"}},
      {[](GtkWidget* d) {
         Pick(d, "Format", 1);
         Click(d, "Ascii");
       },
       {"--format", "tree", "--ascii"}},
      {[](GtkWidget* d) { Pick(d, "Format", 2); }, {"--format", "json"}},
      {[](GtkWidget* d) { Pick(d, "Format", 3); }, {"--format", "html"}},
      {[](GtkWidget* d) { Pick(d, "Format", 4); }, {"--format", "markdown"}},
      {[](GtkWidget* d) { Pick(d, "Format", 5); }, {"--format", "csv"}},
      {[](GtkWidget* d) { Type(d, "Exclude", "*.o\n\nsrc/\n"); }, {"--exclude", "*.o", "--exclude", "src/"}},
      {[](GtkWidget* d) { Type(d, "Exclude", "my file*"); }, {"--exclude", "my file*"}},
      {[](GtkWidget* d) { Type(d, "Include", "*.c\n*.txt"); }, {"--include", "*.c", "--include", "*.txt"}},
      {[](GtkWidget* d) { Click(d, "NoHidden"); }, {"--no-hidden"}},
      {[](GtkWidget* d) { Click(d, "GitIgnore"); }, {"--gitignore"}},
      {[](GtkWidget* d) { Click(d, "Prune"); }, {"--prune"}},
      {[](GtkWidget* d) {
         Click(d, "DepthLimit");
         gtk_spin_button_set_value(GTK_SPIN_BUTTON(Control(d, "Depth")), 1);
       },
       {"--max-depth", "1"}},
      {[](GtkWidget* d) { Pick(d, "Sort", 1); }, {"--sort", "name"}},
      {[](GtkWidget* d) { Pick(d, "Sort", 2); }, {"--sort", "version"}},
      {[](GtkWidget* d) { Pick(d, "Sort", 3); }, {"--sort", "size"}},
      {[](GtkWidget* d) { Pick(d, "Sort", 4); }, {"--sort", "mtime"}},
      {[](GtkWidget* d) {
         Pick(d, "Sort", 2);
         Click(d, "Reverse");
       },
       {"--sort", "version", "--reverse"}},
      {[](GtkWidget* d) { Click(d, "OneFileSystem"); }, {"--one-file-system"}},
      {[](GtkWidget* d) { Click(d, "NoFollow"); }, {"--no-follow"}},
      {[](GtkWidget* d) { Click(d, "Size"); }, {"--size"}},
      {[](GtkWidget* d) {
         Click(d, "Size");
         Click(d, "Human");
       },
       {"--human"}},
      {[](GtkWidget* d) { Click(d, "Totals"); }, {"--du"}},
      {[](GtkWidget* d) { Click(d, "Report"); }, {"--report"}},
  };
  const std::string unfiltered = Printed(PrintFor({}, root));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    form_->SetListingChoices({});
    form_->ListFolder(root);
    ASSERT_EQ(Text(), unfiltered);
    EXPECT_TRUE(InDialog({[&](GtkWidget* d) {
      c.set(d);
      Answer(d, GTK_RESPONSE_OK);
    }}));
    const ListingChoices expected = Choices(c.args);
    EXPECT_EQ(form_->GetListingChoices(), expected);
    const std::string printed = Printed(PrintFor(expected, root));
    EXPECT_EQ(Text(), printed);
    if (c.args != Args{"--one-file-system"}) {
      EXPECT_NE(printed, unfiltered) << "the fixture does not show it";
    }
  }
}

// The dialog opens with what applies: the command line's choices, then
// the last ones made; OK without a change keeps them as they are.
TEST_F(OptionsDialogTest, OpensFilledWithWhatAppliesNow) {
  const Args args = {"--format",    "tree",        "--ascii",     "--exclude", "a b",
                     "--exclude",   "*.o",         "--include",   "*.c",       "--prune",
                     "--no-hidden", "--gitignore", "--max-depth", "12",        "--one-file-system",
                     "--no-follow", "--sort",      "size",        "--reverse", "--du",
                     "--human",     "--report"};
  const ListingChoices given = Choices(args);
  form_->SetListingChoices(given);
  std::map<std::string, bool> active;
  std::string exclude, include;
  int format = -1, sort = -1, depth = -1;
  EXPECT_TRUE(InDialog({[&](GtkWidget* d) {
    for (const char* name : {"Ascii", "NoHidden", "GitIgnore", "Prune", "DepthLimit", "OneFileSystem", "NoFollow",
                             "Reverse", "Size", "Human", "Totals", "Report"})
      active[name] = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Control(d, name)));
    exclude = TextOf(d, "Exclude");
    include = TextOf(d, "Include");
    format = gtk_combo_box_get_active(GTK_COMBO_BOX(Control(d, "Format")));
    sort = gtk_combo_box_get_active(GTK_COMBO_BOX(Control(d, "Sort")));
    depth = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Control(d, "Depth")));
    Answer(d, GTK_RESPONSE_OK);
  }}));
  for (const auto& [name, on] : active) EXPECT_TRUE(on) << name;
  EXPECT_EQ(exclude, "a b\n*.o\n");
  EXPECT_EQ(include, "*.c\n");
  EXPECT_EQ(format, 1);
  EXPECT_EQ(sort, 3);
  EXPECT_EQ(depth, 12);
  EXPECT_EQ(form_->GetListingChoices(), given);

  // The last choices made, the next time.
  EXPECT_TRUE(InDialog({[&](GtkWidget* d) {
    Pick(d, "Format", 4);
    Click(d, "NoFollow");
    Answer(d, GTK_RESPONSE_OK);
  }}));
  EXPECT_TRUE(InDialog({[&](GtkWidget* d) {
    format = gtk_combo_box_get_active(GTK_COMBO_BOX(Control(d, "Format")));
    active["NoFollow"] = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Control(d, "NoFollow")));
    Answer(d, GTK_RESPONSE_CANCEL);
  }}));
  EXPECT_EQ(format, 4);
  EXPECT_FALSE(active["NoFollow"]);
}

// Cancel, Escape and the window's close button change nothing: not the
// choices, not the text, and no listing is made again.
TEST_F(OptionsDialogTest, CancelChangesNothing) {
  const std::string root = MakeTree();
  const ListingChoices given = Choices({"--exclude", "*.o", "--sort", "name"});
  form_->SetListingChoices(given);
  form_->ListFolder(root);
  const std::string before = Text();
  const std::uint64_t changes = form_->Memo1->Lines().Changes();
  const std::function<void(GtkWidget*)> ends[] = {
      [](GtkWidget* d) { Answer(d, GTK_RESPONSE_CANCEL); },
      [](GtkWidget* d) { guitest::Key(gtk_window_get_focus(GTK_WINDOW(d)), GDK_Escape); },
      [](GtkWidget* d) {
        GdkEvent* e = gdk_event_new(GDK_DELETE);
        e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(d)));
        e->any.send_event = TRUE;
        gtk_main_do_event(e);
        gdk_event_free(e);
      },
  };
  for (const auto& end : ends) {
    EXPECT_TRUE(InDialog({[&](GtkWidget* d) {
      Pick(d, "Format", 2);
      Type(d, "Exclude", "*.c\n");
      Click(d, "NoHidden");
      Click(d, "Totals");
      end(d);
    }}));
    EXPECT_EQ(form_->GetListingChoices(), given);
    EXPECT_EQ(Text(), before);
    EXPECT_EQ(form_->Memo1->Lines().Changes(), changes);
  }
}

// A text the user has changed is never replaced by OK: the choices apply
// from the next listing on. A listing as it was made is made again.
TEST_F(OptionsDialogTest, AnEditedListingStaysAndTheChoicesApplyNextTime) {
  const std::string root = MakeTree();
  form_->ListFolder(root);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(form_->Memo1->View());
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert(buffer, &end, "typed by the user\n", -1);
  const std::string edited = Text();
  EXPECT_TRUE(InDialog({[](GtkWidget* d) {
    Pick(d, "Format", 1);
    Answer(d, GTK_RESPONSE_OK);
  }}));
  EXPECT_EQ(Text(), edited);
  const ListingChoices tree = Choices({"--format", "tree"});
  EXPECT_EQ(form_->GetListingChoices(), tree);

  // However the next folder comes: here by name.
  form_->ListFolder(root);
  EXPECT_EQ(Text(), Printed(PrintFor(tree, root)));
  // And an untouched listing, even after OK without a change, is made anew.
  const std::uint64_t changes = form_->Memo1->Lines().Changes();
  EXPECT_TRUE(InDialog({[](GtkWidget* d) { Answer(d, GTK_RESPONSE_OK); }}));
  EXPECT_NE(form_->Memo1->Lines().Changes(), changes);
  EXPECT_EQ(Text(), Printed(PrintFor(tree, root)));
}

// A pattern the command line refuses keeps the dialog open on OK, with
// the command line's own words in it and the line selected; once put
// right, OK takes it.
TEST_F(OptionsDialogTest, ABadPatternIsRefusedInTheDialogWithTheCommandLinesWords) {
  struct Case {
    const char* area;
    const char* option;
    std::string text;
    std::string bad;
  };
  const Case cases[] = {
      {"Exclude", "--exclude", "*.o\n[a\n", "[a"},
      {"Include", "--include", "ok\\\\\nend\\", "end\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    form_->SetListingChoices({});
    bool still_open = false;
    std::string message, selected;
    EXPECT_TRUE(InDialog({
        [&](GtkWidget* d) {
          Type(d, c.area, c.text);
          Answer(d, GTK_RESPONSE_OK);
        },
        [&](GtkWidget* d) {
          still_open = gtk_widget_get_visible(d);
          GtkWidget* error = Control(d, "PatternError");
          message = gtk_widget_get_visible(error) ? gtk_label_get_text(GTK_LABEL(error)) : "";
          GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Control(d, c.area)));
          GtkTextIter start, end;
          gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
          selected = tk::OwnedGString(gtk_text_buffer_get_text(buffer, &start, &end, FALSE)).str();
          EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), Control(d, c.area));
          Type(d, c.area, "*.o\n");
          Answer(d, GTK_RESPONSE_OK);
        },
    }));
    EXPECT_TRUE(still_open);
    const CommandLine cl = ParseCommandLine({c.option, c.bad});
    ASSERT_EQ(cl.command, Command::kBadUsage);
    EXPECT_EQ(message, cl.error);
    EXPECT_EQ(selected, c.bad);
    EXPECT_EQ(form_->GetListingChoices(), Choices({c.option, "*.o"}));
  }
}

// A control the other choices leave without a meaning cannot be changed,
// but stays in its place; the print form shows nothing of it either.
TEST_F(OptionsDialogTest, ControlsWithoutAMeaningAreInsensitive) {
  struct Case {
    Args args;
    std::set<std::string> insensitive;
  };
  const Case cases[] = {
      {{}, {"Ascii", "Human", "Depth", "Reverse"}},
      {{"--format", "tree", "--size", "--max-depth", "3", "--sort", "name"}, {}},
      {{"--format", "json", "--size"}, {"Ascii", "Human", "Report", "Depth", "Reverse"}},
      {{"--format", "csv"}, {"Ascii", "Size", "Human", "Report", "Depth", "Reverse"}},
      {{"--format", "html", "--du"}, {"Ascii", "Size", "Depth", "Reverse"}},
      {{"--format", "markdown", "--human"}, {"Ascii", "Depth", "Reverse"}},
  };
  const char* all[] = {"Format",     "Ascii",   "Size",     "Human",     "Totals",       "Report",
                       "Exclude",    "Include", "NoHidden", "GitIgnore", "Prune",        "NoFollow",
                       "DepthLimit", "Depth",   "Sort",     "Reverse",   "OneFileSystem"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    form_->SetListingChoices(Choices(c.args));
    std::set<std::string> insensitive;
    bool visible = true;
    EXPECT_TRUE(InDialog({[&](GtkWidget* d) {
      for (const char* name : all) {
        if (!gtk_widget_get_sensitive(Control(d, name))) insensitive.insert(name);
        visible = visible && gtk_widget_get_visible(Control(d, name));
      }
      Answer(d, GTK_RESPONSE_CANCEL);
    }}));
    EXPECT_EQ(insensitive, c.insensitive);
    EXPECT_TRUE(visible);
  }
  // Choosing the folder totals shows the sizes chosen with them, and
  // gives the sizes box its own state back after.
  form_->SetListingChoices({});
  bool size_with_totals = false, size_after = true;
  EXPECT_TRUE(InDialog({[&](GtkWidget* d) {
    Click(d, "Totals");
    size_with_totals = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Control(d, "Size")));
    Click(d, "Totals");
    size_after = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Control(d, "Size")));
    Answer(d, GTK_RESPONSE_CANCEL);
  }}));
  EXPECT_TRUE(size_with_totals);
  EXPECT_FALSE(size_after);
}

// Every control has the mnemonic it is known by, its label written as
// Japanese applications write them, and no two share one (the stock
// Cancel keeps its label and icon, Escape being its key here).
TEST_F(OptionsDialogTest, EachControlHasItsOwnMnemonic) {
  const std::map<guint, std::string> expected = {
      {GDK_f, "Format"},    {GDK_e, "Exclude"},       {GDK_i, "Include"},    {GDK_h, "NoHidden"},
      {GDK_g, "GitIgnore"}, {GDK_p, "Prune"},         {GDK_d, "DepthLimit"}, {GDK_s, "Sort"},
      {GDK_r, "Reverse"},   {GDK_x, "OneFileSystem"}, {GDK_l, "NoFollow"},   {GDK_z, "Size"},
      {GDK_u, "Human"},     {GDK_t, "Totals"},        {GDK_c, "Report"},     {GDK_a, "Ascii"},
  };
  std::multimap<guint, std::string> found;
  std::vector<std::string> labels;
  EXPECT_TRUE(InDialog({[&](GtkWidget* d) {
    ForEachWidget(d, [&](GtkWidget* w) {
      if (!GTK_IS_LABEL(w)) return;
      const guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(w));
      if (key == GDK_VoidSymbol) return;
      GtkWidget* target = gtk_label_get_mnemonic_widget(GTK_LABEL(w));
      if (!target) target = gtk_widget_get_parent(w);
      found.emplace(gdk_keyval_to_lower(key), gtk_widget_get_name(target));
      labels.push_back(gtk_label_get_label(GTK_LABEL(w)));
    });
    Answer(d, GTK_RESPONSE_CANCEL);
  }}));
  for (const auto& [key, name] : expected) {
    EXPECT_EQ(found.count(key), 1U) << gdk_keyval_name(key) << " " << name;
    const auto it = found.find(key);
    if (it != found.end()) {
      EXPECT_EQ(it->second, name) << gdk_keyval_name(key);
    }
  }
  // The stock OK's own.
  EXPECT_EQ(found.size(), expected.size() + 1) << testing::PrintToString(labels);
  for (const std::string& label : labels) {
    const std::size_t at = label.find('_');
    if (label.find("OK") != std::string::npos) continue;
    // "除外するパターン(_E):": the letter in brackets after the words.
    EXPECT_TRUE(at >= 1 && label[at - 1] == '(' && label[at + 2] == ')') << label;
  }
}

// Ctrl+, opens the dialog wherever the focus is; the text area's own menu
// ends with its item after a separator, and shows the key.
TEST_F(OptionsDialogTest, CtrlCommaAndTheTextAreasMenuOpenTheDialog) {
  for (GtkWidget* focus : {form_->Button1->Widget(), GTK_WIDGET(form_->Memo1->View()), form_->SpinEdit1->Widget(),
                           form_->DirOnly->Widget()}) {
    SCOPED_TRACE(G_OBJECT_TYPE_NAME(focus));
    gtk_widget_grab_focus(focus);
    bool modal = false;
    GtkWindow* parent = nullptr;
    const bool shown = InDialog({[&](GtkWidget* d) {
      modal = gtk_window_get_modal(GTK_WINDOW(d));
      parent = gtk_window_get_transient_for(GTK_WINDOW(d));
      Answer(d, GTK_RESPONSE_CANCEL);
    }});
    EXPECT_TRUE(shown);
    EXPECT_TRUE(modal);
    EXPECT_EQ(parent, GTK_WINDOW(form_->Window()));
  }

  // The menu as the text area pops it up (Shift+F10 or the menu key).
  GtkTextView* view = form_->Memo1->View();
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gboolean handled = FALSE;
  g_signal_emit_by_name(view, "popup-menu", &handled);
  ASSERT_TRUE(handled);
  // Made once the clipboard has said what it holds.
  ASSERT_TRUE(guitest::WaitUntil([&] { return view->popup_menu && gtk_widget_get_mapped(view->popup_menu); }))
      << "the menu did not show";
  GtkWidget* menu = view->popup_menu;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  const guint n = g_list_length(items);
  ASSERT_GE(n, 2U);
  GtkWidget* separator = GTK_WIDGET(g_list_nth_data(items, n - 2));
  GtkWidget* item = GTK_WIDGET(g_list_nth_data(items, n - 1));
  g_list_free(items);
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(separator));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), "一覧の設定…");
  EXPECT_TRUE(gtk_widget_get_visible(item));
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  gtk_accel_label_refetch(GTK_ACCEL_LABEL(label));
  const char* shown_key = GTK_ACCEL_LABEL(label)->accel_string;
  EXPECT_NE(std::string(shown_key ? shown_key : "").find("Ctrl+,"), std::string::npos) << shown_key;
  bool shown = false;
  guitest::WhenShown(GTK_TYPE_DIALOG, [&](GtkWidget* d) {
    shown = true;
    Answer(d, GTK_RESPONSE_CANCEL);
  });
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), item, TRUE);
  EXPECT_TRUE(guitest::WaitUntil([&] { return shown && !guitest::FindTopLevel(GTK_TYPE_DIALOG); }));
}

// Return in the depth's box is the default OK; Escape is Cancel.
TEST_F(OptionsDialogTest, ReturnIsOkAndEscapeIsCancel) {
  EXPECT_TRUE(InDialog({[](GtkWidget* d) {
    Click(d, "DepthLimit");
    GtkWidget* depth = Control(d, "Depth");
    gtk_widget_grab_focus(depth);
    gtk_entry_set_text(GTK_ENTRY(depth), "4");
    guitest::Key(depth, GDK_Return);
  }}));
  EXPECT_EQ(form_->GetListingChoices(), Choices({"--max-depth", "4"}));
}

// Each form in the window holds what the print form writes for the same
// choices and the window's own controls, over the tree of odd names.
TEST_F(OptionsDialogTest, EachFormInTheWindowIsThePrintForms) {
  const std::string root = (Temp() / "odd").string();
  testutil::MakeOddNameTree(root);
  std::ofstream(root + "/carriage\rreturn.txt") << "x";
  const Args sets[] = {
      {"--format", "tree"},
      {"--format", "tree", "--ascii", "--size", "--report", "--sort", "name"},
      {"--format", "json", "--du"},
      {"--format", "html", "--human", "--report"},
      {"--format", "markdown", "--size"},
      {"--format", "csv", "--sort", "name"},
      {"--format", "tree", "--du", "--human", "--report"},
      {"--format", "text", "--size", "--report"},
      {"--du", "--max-depth", "2"},
  };
  struct Window {
    bool tab;
    int spaces;
    bool strip, folders_only;
  };
  for (const Window& w : {Window{true, 2, true, false}, Window{false, 3, false, true}}) {
    (w.tab ? form_->TabBtn : form_->SpaceBtn)->SetChecked(true);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(form_->SpinEdit1->Widget()), w.spaces);
    form_->ExtOut->SetChecked(w.strip);
    form_->DirOnly->SetChecked(w.folders_only);
    for (const Args& args : sets) {
      SCOPED_TRACE(testing::PrintToString(args) + (w.tab ? " tab" : " spaces"));
      const ListingChoices choices = Choices(args);
      form_->SetListingChoices(choices);
      form_->ListFolder(root);
      const std::string printed = Printed(PrintFor(choices, root));
      EXPECT_GT(printed.size(), root.size() + 100);
      // The text form's lines break where a name does, as they always
      // have; the others hold the print form's bytes. A save writes its
      // file form (each line ended by one LF) either way.
      if (choices.format != PrintFormat::kText) {
        EXPECT_EQ(Text(), printed);
      }
      std::string copy = printed;
      const FileForm file = ToFileForm(copy.data(), copy.size());
      EXPECT_EQ(Saved(), std::string(file.content) + std::string(file.tail));
    }
  }
}

// The folder totals hold back what lies below each folder until its total
// is known; the window goes on answering meanwhile, and its text is the
// print form's in the end.
TEST_F(OptionsDialogTest, FolderTotalsKeepTheWindowAnsweringWhileTheLinesWait) {
  const std::string root = (Temp() / "sizes").string();
  testutil::MakeDir(root);
  testutil::MakeDir(root + "/big");
  for (int i = 0; i < 300; ++i) testutil::MakeFile(root + "/big/f" + std::to_string(i), std::string(i, 'x'));
  const ListingChoices choices = Choices({"--format", "tree", "--du", "--report"});
  form_->SetListingChoices(choices);
  form_->SetEventSlice(std::chrono::steady_clock::duration::zero());
  int lines_then = -1;
  bool running_then = false;
  app_.QueueAsyncCall([&] {
    lines_then = form_->Memo1->Lines().LineCount();
    running_then = true;
  });
  form_->ListFolder(root);
  EXPECT_TRUE(running_then) << "no event was handled during the listing";
  EXPECT_EQ(lines_then, 1) << "the lines below the folder came before its total";
  EXPECT_EQ(Text(), Printed(PrintFor(choices, root)));
}

// OK while a listing runs makes that folder's listing anew with the new
// choices; nothing of the run it replaces reaches the text area.
TEST_F(OptionsDialogTest, OkDuringARunListsThatFolderAgain) {
  const std::string root = MakeTree();
  for (int i = 0; i < 200; ++i) testutil::MakeFile(root + "/src/many" + std::to_string(i) + ".c", "c");
  form_->SetEventSlice(std::chrono::steady_clock::duration::zero());
  bool asked = false;
  app_.QueueAsyncCall([&] {
    asked = true;
    guitest::WhenShown(GTK_TYPE_DIALOG, [](GtkWidget* d) {
      Pick(d, "Format", 4);
      Answer(d, GTK_RESPONSE_OK);
    });
    form_->ListingOptionsClick();
  });
  form_->ListFolder(root);
  EXPECT_TRUE(asked);
  const ListingChoices markdown = Choices({"--format", "markdown"});
  EXPECT_EQ(form_->GetListingChoices(), markdown);
  EXPECT_EQ(Text(), Printed(PrintFor(markdown, root)));
}

// A form's listing stops at the ceiling as the text's does: the lines so
// far stay, a beginning of the whole, and the error dialog says so.
TEST_F(OptionsDialogTest, AFormStopsAtTheCeilingWithTheLinesSoFar) {
  const std::string root = (Temp() / "wide").string();
  testutil::MakeDir(root);
  for (int i = 0; i < 4000; ++i)
    testutil::MakeFile(root + "/a file with a rather long name, number " + std::to_string(i) + ".txt");
  form_->SetListingChoices(Choices({"--format", "tree", "--sort", "name"}));
  form_->ListFolder(root);
  const std::string whole = Text();
  ASSERT_EQ(whole, Printed(PrintFor(form_->GetListingChoices(), root)));
  setenv("VERLAMO_LISTING_MEMORY", "128K", 1);
  std::string shown;
  guitest::WhenShown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* d) {
    shown = guitest::MessageText(d);
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  });
  app_.Guard([&] { form_->ListFolder(root); });
  unsetenv("VERLAMO_LISTING_MEMORY");
  const std::string part = Text();
  const int n = form_->Memo1->Lines().LineCount();
  EXPECT_EQ(shown, "The listing was stopped because it grew too large: it holds " + std::to_string(n) +
                       " lines.\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
  EXPECT_GT(n, 10);
  ASSERT_LT(part.size(), whole.size());
  EXPECT_EQ(whole.substr(0, part.size()), part);
}

// The dialog as laid out on the screen: on it whole, every control and
// label shown at its full size and apart from the others. With
// VERLAMO_DIALOG_SHOT set, a picture of it is written there, to look at.
void CheckLayout(OptionsDialogTest* test, const std::function<bool(const std::function<void(GtkWidget*)>&)>& open) {
  // A picture is for a reader: its stock buttons in the environment's
  // language, as the program shows them (the test toolkit starts in C).
  const bool picture = std::getenv("VERLAMO_DIALOG_SHOT") != nullptr;
  if (picture) std::setlocale(LC_MESSAGES, "");
  const bool shown = open([](GtkWidget* d) {
    guitest::Settle(200);
    GtkAllocation dialog;
    gtk_widget_get_allocation(d, &dialog);
    GdkScreen* screen = gtk_widget_get_screen(d);
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(d), &x, &y);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + dialog.width, gdk_screen_get_width(screen));
    EXPECT_LE(y + dialog.height, gdk_screen_get_height(screen));
    std::vector<std::pair<GtkWidget*, GdkRectangle>> boxes;
    ForEachWidget(d, [&](GtkWidget* w) {
      if (!gtk_widget_get_visible(w) || !(GTK_IS_LABEL(w) || GTK_IS_BUTTON(w) || GTK_IS_COMBO_BOX(w) ||
                                          GTK_IS_SPIN_BUTTON(w) || GTK_IS_SCROLLED_WINDOW(w)))
        return;
      if (GTK_IS_LABEL(w) && GTK_IS_BUTTON(gtk_widget_get_parent(w))) return;  // inside its button
      GtkRequisition want;
      gtk_widget_size_request(w, &want);
      GtkAllocation a;
      gtk_widget_get_allocation(w, &a);
      const char* what = GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : gtk_widget_get_name(w);
      EXPECT_GE(a.width, want.width) << what << " is cut short";
      EXPECT_GE(a.height, want.height) << what << " is cut short";
      EXPECT_GE(a.x, 0) << what;
      EXPECT_LE(a.x + a.width, dialog.width) << what << " goes past the dialog's edge";
      EXPECT_LE(a.y + a.height, dialog.height) << what << " goes past the dialog's edge";
      boxes.emplace_back(w, GdkRectangle{a.x, a.y, a.width, a.height});
    });
    EXPECT_GE(boxes.size(), 25U);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        GtkWidget* a = boxes[i].first;
        GtkWidget* b = boxes[j].first;
        // A combo box holds its own parts.
        if (gtk_widget_is_ancestor(a, b) || gtk_widget_is_ancestor(b, a)) continue;
        GdkRectangle both;
        EXPECT_FALSE(gdk_rectangle_intersect(&boxes[i].second, &boxes[j].second, &both))
            << G_OBJECT_TYPE_NAME(a) << " " << gtk_widget_get_name(a) << " overlaps " << G_OBJECT_TYPE_NAME(b) << " "
            << gtk_widget_get_name(b);
      }
    }
    if (const char* shot = std::getenv("VERLAMO_DIALOG_SHOT")) {
      GdkPixbuf* picture = gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(d), nullptr, 0, 0, 0, 0,
                                                        dialog.width, dialog.height);
      ASSERT_NE(picture, nullptr);
      EXPECT_TRUE(gdk_pixbuf_save(picture, shot, "png", nullptr, nullptr));
      g_object_unref(picture);
    }
    Answer(d, GTK_RESPONSE_CANCEL);
  });
  if (picture) std::setlocale(LC_MESSAGES, "C");
  EXPECT_TRUE(shown);
  (void)test;
}

TEST_F(OptionsDialogTest, LaidOutWhole) {
  form_->SetListingChoices(Choices({"--format", "tree", "--exclude", "node_modules/", "--exclude", "*.o", "--gitignore",
                                    "--sort", "name", "--max-depth", "3"}));
  CheckLayout(this, [this](const std::function<void(GtkWidget*)>& step) { return InDialog({step}); });
}

class OptionsDialogDpi144Test : public OptionsDialogTest {};

TEST_F(OptionsDialogDpi144Test, LaidOutWhole) {
  form_->SetListingChoices(Choices({"--format", "tree", "--exclude", "node_modules/", "--exclude", "*.o", "--gitignore",
                                    "--sort", "name", "--max-depth", "3"}));
  CheckLayout(this, [this](const std::function<void(GtkWidget*)>& step) { return InDialog({step}); });
}

}  // namespace
}  // namespace verlamo
