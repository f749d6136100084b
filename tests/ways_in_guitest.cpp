// The ways into a listing besides the folder button: a folder handed over
// by name, a drop on the window; and the print form against the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/cli/command_line.h"
#include "app/cli/print_listing.h"
#include "base/utf8.h"
#include "tests/main_window_fixture.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;

class WaysInTest : public guitest::MainWindowTest {
 protected:
  // Delivers a text/uri-list to `target` as a drop's data arrives there:
  // with the info the target's own list gives that kind of data.
  void Drop(GtkWidget* target, const std::string& uri_list) {
    const GdkAtom uri_atom = gdk_atom_intern_static_string("text/uri-list");
    guint info = 0;
    ASSERT_TRUE(gtk_target_list_find(gtk_drag_dest_get_target_list(target), uri_atom, &info))
        << "no uri-list drops on " << G_OBJECT_TYPE_NAME(target);
    GdkDragContext* context = gdk_drag_context_new();
    context->protocol = GDK_DRAG_PROTO_NONE;  // nobody to answer
    GtkSelectionData data{};
    data.selection = gdk_atom_intern_static_string("XdndSelection");
    data.target = data.type = uri_atom;
    data.format = 8;
    data.data = reinterpret_cast<guchar*>(const_cast<char*>(uri_list.data()));
    data.length = static_cast<gint>(uri_list.size());
    data.display = gdk_display_get_default();
    g_signal_emit_by_name(target, "drag-data-received", context, 10, 10, &data, info, GDK_CURRENT_TIME);
    g_object_unref(context);
  }
  GtkWidget* TextView() { return GTK_WIDGET(form_->Memo1->View()); }
  // The window's listing as a save writes it.
  std::string Saved() {
    const std::string saved = (Temp() / "saved.txt").string();
    form_->SaveTo(saved);
    std::ifstream in(saved, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // What the print form writes for `options`; a run that fails fails the test.
  static std::string Printed(const PrintOptions& options) {
    const int out = memfd_create("print", MFD_CLOEXEC);
    if (out < 0) {
      ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
      return {};
    }
    EXPECT_EQ(PrintListing(options, out, STDERR_FILENO, nullptr), 0);
    std::string printed(static_cast<std::size_t>(lseek(out, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(out, printed.data(), printed.size(), 0), static_cast<ssize_t>(printed.size()));
    close(out);
    return printed;
  }
};

TEST_F(WaysInTest, ADroppedFolderIsListedAsIfChosen) {
  const fs::path odd = Temp() / "odd name\xff";
  fs::create_directories(odd / "sub");
  fs::create_symlink(odd, Temp() / "link");
  const std::string physical = odd.string();
  gchar* escaped = g_filename_to_uri(physical.c_str(), nullptr, nullptr);
  ASSERT_NE(escaped, nullptr);
  const std::string uri = escaped;
  g_free(escaped);
  ASSERT_NE(uri.find("odd%20name%FF"), std::string::npos) << uri;
  const std::string link_uri = "file://localhost" + (Temp() / "link").string() + "/";
  const std::string expected = tk::MakeValidUtf8(physical) + "\n\tsub\n";

  struct Case {
    const char* where;
    std::string list;
  };
  const Case cases[] = {
      {"window", uri + "\r\n"},
      {"text area", "# a comment line\r\n" + link_uri + "\r\n" + uri + "\r\n"},
      {"text area", uri},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + ": " + c.list);
    form_->Memo1->Lines().Clear();
    Drop(std::string(c.where) == "window" ? form_->Window() : TextView(), c.list);
    EXPECT_TRUE(guitest::WaitUntil([&] { return Text() == expected; })) << Text();
    EXPECT_EQ(form_->SelectDirectoryDialog1->FileName(), physical);
  }
}

// A drag of files over the text area is taken where text is selected too:
// the text view alone refuses a drop inside its selection. A drag of text
// there stays the text view's to judge.
TEST_F(WaysInTest, ADragOfFilesIsTakenOverTheTextAreaWithTextSelectedOrNot) {
  form_->Memo1->Lines().AppendLine("some text to select, long enough to drop onto");
  guitest::Settle();
  GtkTextView* view = form_->Memo1->View();
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  // A point on the fifth character, in the widget's coordinates.
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_offset(buffer, &at, 5);
  GdkRectangle where;
  gtk_text_view_get_iter_location(view, &at, &where);
  gint x = 0, y = 0;
  gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, where.x + 1, where.y + where.height / 2, &x, &y);

  struct Case {
    const char* target;
    bool selected;
    GdkDragAction answer;
  };
  const Case cases[] = {
      {"text/uri-list", false, GDK_ACTION_COPY},
      {"text/uri-list", true, GDK_ACTION_COPY},
      {"text/plain", true, GdkDragAction(0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.target) + (k.selected ? ", text selected" : ", nothing selected"));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    if (k.selected) gtk_text_buffer_select_range(buffer, &start, &end);
    else gtk_text_buffer_place_cursor(buffer, &end);
    GdkDragContext* context = gdk_drag_context_new();
    context->protocol = GDK_DRAG_PROTO_NONE;  // nobody to answer
    context->source_window = GDK_WINDOW(g_object_ref(form_->Window()->window));
    context->dest_window = GDK_WINDOW(g_object_ref(form_->Window()->window));
    context->targets = g_list_append(nullptr, GDK_ATOM_TO_POINTER(gdk_atom_intern(k.target, FALSE)));
    context->actions = context->suggested_action = GDK_ACTION_COPY;
    gboolean handled = FALSE;
    g_signal_emit_by_name(TextView(), "drag-motion", context, x, y, GDK_CURRENT_TIME, &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(context->action, k.answer);
    g_signal_emit_by_name(TextView(), "drag-leave", context, GDK_CURRENT_TIME);
    g_object_unref(context);
  }
}

TEST_F(WaysInTest, WhatIsNoLocalFolderIsRefusedSilently) {
  std::ofstream(Temp() / "file.txt") << "x";
  const std::string t = Temp().string();
  const std::string lists[] = {
      "",
      "# only a comment\r\n",
      "http://example.com/folder/\r\n",
      "file://elsewhere.invalid" + t + "\r\n",
      "file://" + t + "/file.txt\r\n",
      "file://" + t + "/missing/\r\n",
      "file://" + t + "/file.txt\r\nfile://" + t + "\r\n",
      "not a uri at all",
  };
  for (GtkWidget* target : {form_->Window(), TextView()}) {
    for (const std::string& list : lists) {
      SCOPED_TRACE(list);
      form_->Memo1->Lines().Clear();
      form_->Memo1->Lines().AppendLine("kept");
      Drop(target, list);
      guitest::Settle(100);
      EXPECT_EQ(Text(), "kept\n");  // nor the URIs typed in by the text area
      EXPECT_EQ(guitest::FindTopLevel(GTK_TYPE_DIALOG), nullptr);
    }
  }
  EXPECT_EQ(form_->SelectDirectoryDialog1->FileName(), "");
}

// The print form writes byte for byte what a save of the window's listing
// writes, for the same settings, on the tree of odd names.
TEST_F(WaysInTest, PrintWritesWhatTheWindowSaves) {
  const std::string root = (Temp() / "odd").string();
  testutil::MakeOddNameTree(root);
  std::ofstream(root + "/carriage\rreturn.txt") << "x";
  struct Case {
    bool tab;
    int spaces;
    bool strip;
    bool folders_only;
  };
  for (const Case& c : {Case{true, 2, true, false}, Case{false, 4, false, false}, Case{false, 2, true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.tab << c.spaces << c.strip << c.folders_only);
    (c.tab ? form_->TabBtn : form_->SpaceBtn)->SetChecked(true);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(form_->SpinEdit1->Widget()), c.spaces);
    form_->ExtOut->SetChecked(c.strip);
    form_->DirOnly->SetChecked(c.folders_only);
    form_->ListFolder(root);
    const std::string window = Saved();

    PrintOptions options;
    options.folder = root;
    options.tab = c.tab;
    options.spaces = c.spaces;
    options.strip_extension = c.strip;
    options.folders_only = c.folders_only;
    EXPECT_GT(window.size(), root.size() + 100);
    EXPECT_EQ(Printed(options), window);
  }
}

// Options given on the window form's command line apply to each listing
// of the window, as they do to the print form's.
TEST_F(WaysInTest, CommandLineOptionsListInTheWindowAsInThePrintForm) {
  const std::string root = (Temp() / "odd").string();
  testutil::MakeOddNameTree(root);
  for (const char* name : {"b10.txt", "b9.txt", "B2.md"}) std::ofstream(root + "/real/" + name) << name;
  form_->ExtOut->SetChecked(false);  // as the print form's default
  const std::vector<std::vector<std::string>> sets = {
      {"--exclude", "*.txt", "--sort", "name"},
      {"--max-depth=2", "--no-hidden"},
      {"--include", "*.md", "--prune"},
  };
  for (const std::vector<std::string>& set : sets) {
    std::vector<std::string> args = set;
    args.push_back(root);
    SCOPED_TRACE(testing::PrintToString(args));
    const CommandLine cl = ParseCommandLine(args);
    ASSERT_EQ(cl.command, Command::kWindow) << cl.error;
    form_->SetListingOptions(cl.listing);
    form_->ListFolder(cl.folders.front());
    const std::string window = Saved();

    PrintOptions options;
    options.folder = root;
    options.listing = cl.listing;
    EXPECT_EQ(Printed(options), window);
    // The options did choose: the unfiltered listing is another.
    options.listing = {};
    EXPECT_LT(window.size(), Printed(options).size());
  }
}

}  // namespace
}  // namespace verlamo
