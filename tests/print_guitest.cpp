// Printing the text area: exported to PDF in-process and read back with
// pdftotext, and the print dialog that Ctrl+P opens.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "save/file_form.h"
#include "tests/main_window_fixture.h"
#include "tests/support/test_support.h"
#include "toolkit/print_text.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Split(std::string_view text, char at) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == at) {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string RightTrimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string WithoutSpaces(std::string_view s) {
  std::string out;
  for (const char c : s)
    if (c != ' ') out += c;
  return out;
}

// Columns of a line as the print sets it: one a character.
std::size_t Columns(std::string_view s) { return static_cast<std::size_t>(g_utf8_strlen(s.data(), s.size())); }

std::string Unescaped(std::string s) {
  for (const auto& [from, to] :
       {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to))
      s.replace(at, std::strlen(from), to);
  }
  return s;
}

// A printed page as pdftotext reads it: the header row, then the body's
// rows. pdftotext -layout only estimates the blanks between words (it
// gave 37 for 40 columns of indentation), so rows are set from each
// word's position (-bbox): its column is its distance from the header's
// left edge in widths of the font's characters, and a row's place is its
// distance from the first body row in row pitches (so an empty line
// inside a page is an empty row).
struct Page {
  std::string header;
  std::vector<std::string> rows;
};

struct Word {
  double x0, x1, y;
  std::string text;
};

std::vector<Page> PdfPages(const fs::path& pdf) {
  const fs::path html = pdf.string() + ".html";
  const std::string command = "pdftotext -bbox -enc UTF-8 '" + pdf.string() + "' '" + html.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::string out = Read(html);
  std::vector<std::vector<Word>> page_words;
  for (const std::string& row : Split(out, '\n')) {
    if (row.find("<page ") != std::string::npos) page_words.emplace_back();
    const std::size_t open = row.find("<word "), close = row.find("</word>");
    if (page_words.empty() || open == std::string::npos || close == std::string::npos) continue;
    const auto attribute = [&](const std::string& name) {
      const std::size_t at = row.find(name + "=\"", open);
      return at == std::string::npos ? 0.0 : std::stod(row.substr(at + name.size() + 2));
    };
    const std::size_t text = row.find('>', open) + 1;
    page_words.back().push_back({attribute("xMin"), attribute("xMax"), (attribute("yMin") + attribute("yMax")) / 2,
                                 Unescaped(row.substr(text, close - text))});
  }
  std::vector<Page> pages;
  for (std::vector<Word>& words : page_words) {
    Page page;
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.y < b.y; });
    // Rows: words whose centres lie within a third of a row of each other.
    std::vector<std::vector<Word>> rows;
    for (const Word& w : words) {
      if (rows.empty() || w.y - rows.back().front().y > 3.0) rows.emplace_back();
      rows.back().push_back(w);
    }
    if (rows.empty()) {
      pages.push_back(page);
      continue;
    }
    const Word& first = rows.front().front();
    const double width = (first.x1 - first.x0) / static_cast<double>(Columns(first.text));
    const auto row_text = [&](std::vector<Word> row) {
      std::sort(row.begin(), row.end(), [](const Word& a, const Word& b) { return a.x0 < b.x0; });
      std::string text;
      long column = 0;
      for (const Word& w : row) {
        const long at = std::lround((w.x0 - first.x0) / width);
        if (at > column) text.append(static_cast<std::size_t>(at - column), ' ');
        text += w.text;
        column = std::lround((w.x1 - first.x0) / width);
      }
      return text;
    };
    page.header = row_text(rows.front());
    std::vector<double> steps;
    for (std::size_t i = 2; i < rows.size(); ++i) steps.push_back(rows[i].front().y - rows[i - 1].front().y);
    std::sort(steps.begin(), steps.end());
    const double pitch = steps.empty() ? 1.0 : steps[steps.size() / 2];
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const auto at = static_cast<std::size_t>(std::lround((rows[i].front().y - rows[1].front().y) / pitch));
      if (page.rows.size() < at) page.rows.resize(at);
      page.rows.push_back(row_text(rows[i]));
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

// The toolkit's print dialog, when one is shown.
GtkWidget* PrintDialog() {
  GtkWidget* d = guitest::FindTopLevel(GTK_TYPE_DIALOG);
  return d && std::string_view(G_OBJECT_TYPE_NAME(d)) == "GtkPrintUnixDialog" ? d : nullptr;
}

class PrintTest : public guitest::MainWindowTest {
 protected:
  // What a save of the text area writes, line by line, tabs expanded as
  // the print sets them.
  std::vector<std::string> SavedLinesExpanded() {
    std::string text = Text();
    const FileForm form = ToFileForm(text.data(), text.size());
    std::vector<std::string> lines = Split(std::string(form.content) + std::string(form.tail), '\n');
    lines.pop_back();  // after the last LF
    for (std::string& l : lines) l = RightTrimmed(tk::ExpandTabs(l, 8));
    return lines;
  }

  // Every expected line in order over the pages' rows, indentation and
  // all; a line wider than most of a row (it may wrap, a deep one starts
  // short of its indentation) has its characters on the rows that follow. Also checks the
  // header of every page: `header` on the left, "N / M" on the right.
  void ExpectPrinted(const fs::path& pdf, const std::vector<std::string>& lines, const std::string& header) {
    const std::vector<Page> pages = PdfPages(pdf);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(static_cast<int>(pages.size()), form_->Printer().LastPageCount());
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const std::string number = std::to_string(i + 1) + " / " + std::to_string(pages.size());
      const std::string& h = pages[i].header;
      const bool left = h.rfind(header, 0) == 0, right = h.size() > number.size() && h.ends_with(" " + number);
      EXPECT_TRUE(left && right && WithoutSpaces(h) == WithoutSpaces(header + number))
          << "page " << i + 1 << " header: " << h;
      rows.insert(rows.end(), pages[i].rows.begin(), pages[i].rows.end());
    }
    std::size_t r = 0;
    for (const std::string& line : lines) {
      ASSERT_LT(r, rows.size()) << "missing from the print: " << line;
      if (Columns(line) <= 64) {
        ASSERT_EQ(rows[r], line) << "row " << r;
        ++r;
        continue;
      }
      // Wrapped: its rows hold its characters, in order.
      const std::string want = WithoutSpaces(line);
      std::string got;
      while (got.size() < want.size() && r < rows.size()) got += WithoutSpaces(rows[r++]);
      ASSERT_EQ(got, want) << "wrapped line " << line;
    }
    EXPECT_EQ(r, rows.size()) << "rows after the last line";
  }
};

// The odd-name tree's listing, with an edit as a user makes one: every
// line as a save writes it (a CR ends a line), names with spaces and
// Japanese names, tab indentation as columns, wrapped lines (deep ones, a
// long name).
TEST_F(PrintTest, ExportedListingHoldsEveryLineAsSaved) {
  const std::string root = (Temp() / "odd").string();
  testutil::MakeOddNameTree(root);
  form_->ExtOut->SetChecked(false);
  form_->ListFolder(root);
  form_->Memo1->Lines().AppendLine("typed\rby hand\t\tafter tabs");
  form_->Memo1->Lines().AppendLine("\t" + std::string(150, 'y') + ".txt");  // broken inside the name
  const std::string before = Text();

  const std::vector<std::string> lines = SavedLinesExpanded();
  ASSERT_GT(lines.size(), 40u);
  for (const char* name : {"        with space.txt", "        日本語.txt", "                ファイル.md",
                           "                a b.txt", "typed", "by hand         after tabs"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), name), lines.end()) << name;
  }
  const fs::path pdf = Temp() / "odd.pdf";
  form_->ExportLines(pdf.string());
  ExpectPrinted(pdf, lines, root);
  EXPECT_EQ(form_->Printer().LastPageCount(), 1);
  EXPECT_EQ(Text(), before);
  EXPECT_FALSE(form_->Printer().Busy());
}

// Ten thousand lines paginate in many steps; between them the window
// takes a key typed into the text area, which the print, made of the text
// as it was, leaves out. Every page has its header and number.
TEST_F(PrintTest, LongListingPaginatesInStepsWithEventsBetween) {
  tk::LineModel& lines = form_->Memo1->Lines();
  lines.AppendLine("/long listing");
  for (int i = 1; i < 10000; ++i)
    lines.AppendLine(std::string(static_cast<std::size_t>(i % 3), '\t') + "entry " + std::to_string(i) +
                     (i % 7 ? ".txt" : " 名前.md"));
  lines.Flush();
  const std::vector<std::string> expected = SavedLinesExpanded();
  gtk_widget_grab_focus(GTK_WIDGET(form_->Memo1->View()));
  ASSERT_TRUE(guitest::MakeActive(form_->Window()));

  struct Watch {
    TForm1* form;
    GtkTextBuffer* buffer;
    int chars;
    int steps = 0;
    int typed_at_step = -1;  // the step that first saw the key, sent at step 2, handled
    bool typed_before_drawing = false;
  } watch{form_, gtk_text_view_get_buffer(form_->Memo1->View()), 0};
  watch.chars = gtk_text_buffer_get_char_count(watch.buffer);
  form_->Printer().SetStepBudget(std::chrono::steady_clock::duration::zero());
  // Every emission of "paginate" is one step; an emission hook sees each.
  const auto paginate = +[](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
    auto* w = static_cast<Watch*>(data);
    if (++w->steps == 2) {
      gtk_test_widget_send_key(GTK_WIDGET(w->form->Memo1->View()), GDK_z, GdkModifierType(0));
      gdk_flush();
    }
    if (w->typed_at_step < 0 && gtk_text_buffer_get_char_count(w->buffer) > w->chars) w->typed_at_step = w->steps;
    return TRUE;
  };
  const auto draw_page = +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
    auto* w = static_cast<Watch*>(data);
    if (g_value_get_int(&values[2]) == 0) w->typed_before_drawing = w->typed_at_step > 0;
    return TRUE;
  };
  const GType type = GTK_TYPE_PRINT_OPERATION;
  g_type_class_unref(g_type_class_ref(type));  // its signals exist from here on
  const gulong paginate_hook =
      g_signal_add_emission_hook(g_signal_lookup("paginate", type), 0, paginate, &watch, nullptr);
  const gulong draw_hook =
      g_signal_add_emission_hook(g_signal_lookup("draw-page", type), 0, draw_page, &watch, nullptr);
  const fs::path pdf = Temp() / "long.pdf";
  form_->ExportLines(pdf.string());
  g_signal_remove_emission_hook(g_signal_lookup("paginate", type), paginate_hook);
  g_signal_remove_emission_hook(g_signal_lookup("draw-page", type), draw_hook);

  EXPECT_GE(watch.steps, 9000);  // a line a step with no time to spend
  EXPECT_GT(watch.typed_at_step, 2);
  EXPECT_TRUE(watch.typed_before_drawing) << "the key typed at the first step was not handled during pagination";
  EXPECT_NE(Text().find('z'), std::string::npos);
  EXPECT_GT(form_->Printer().LastPageCount(), 100);
  ExpectPrinted(pdf, expected, "/long listing");
}

// Escape in the window ends a print under way: pagination stops at the
// step after it and no page is drawn.
TEST_F(PrintTest, EscapeEndsAPrintUnderWay) {
  tk::LineModel& lines = form_->Memo1->Lines();
  for (int i = 0; i < 10000; ++i) lines.AppendLine("line " + std::to_string(i));
  lines.Flush();
  gtk_widget_grab_focus(GTK_WIDGET(form_->Memo1->View()));
  ASSERT_TRUE(guitest::MakeActive(form_->Window()));
  struct Watch {
    TForm1* form;
    int steps = 0, pages_drawn = 0;
  } watch{form_};
  form_->Printer().SetStepBudget(std::chrono::steady_clock::duration::zero());
  const GType type = GTK_TYPE_PRINT_OPERATION;
  g_type_class_unref(g_type_class_ref(type));  // its signals exist from here on
  const auto paginate = +[](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
    auto* w = static_cast<Watch*>(data);
    if (++w->steps == 2) {
      gtk_test_widget_send_key(GTK_WIDGET(w->form->Memo1->View()), GDK_Escape, GdkModifierType(0));
      gdk_flush();
    }
    return TRUE;
  };
  const auto draw_page = +[](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
    ++static_cast<Watch*>(data)->pages_drawn;
    return TRUE;
  };
  const gulong paginate_hook =
      g_signal_add_emission_hook(g_signal_lookup("paginate", type), 0, paginate, &watch, nullptr);
  const gulong draw_hook =
      g_signal_add_emission_hook(g_signal_lookup("draw-page", type), 0, draw_page, &watch, nullptr);
  EXPECT_NO_THROW(form_->ExportLines((Temp() / "cancelled.pdf").string()));
  g_signal_remove_emission_hook(g_signal_lookup("paginate", type), paginate_hook);
  g_signal_remove_emission_hook(g_signal_lookup("draw-page", type), draw_hook);

  EXPECT_GT(watch.steps, 2);
  EXPECT_LT(watch.steps, 5000) << "pagination went on after Escape";
  EXPECT_EQ(watch.pages_drawn, 0);
  EXPECT_FALSE(form_->Printer().Busy());
  EXPECT_EQ(lines.LineCount(), 10000);
}

TEST_F(PrintTest, AFileThatCannotBeWrittenIsAFailureWithItsPath) {
  form_->Memo1->Lines().AppendLine("/data");
  const std::string pdf = (Temp() / "missing" / "out.pdf").string();
  try {
    form_->ExportLines(pdf);
    ADD_FAILURE() << "no failure for " << pdf;
  } catch (const tk::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to print to \"" + pdf + "\": ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_FALSE(form_->Printer().Busy());
  EXPECT_EQ(Text(), "/data\n");
}

// Ctrl+P from anywhere in the window opens the print dialog over it;
// Cancel ends the job and the next Ctrl+P opens the dialog again.
TEST_F(PrintTest, CtrlPOpensThePrintDialogAndCancelEndsIt) {
  form_->Memo1->Lines().AppendLine("/data");
  // The file backend alone: the others look for a print server on the
  // system bus, and warn (which fails a case here) when there is none.
  g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
  ASSERT_TRUE(guitest::MakeActive(form_->Window()));
  for (GtkWidget* focus : {GTK_WIDGET(form_->Memo1->View()), form_->SpinEdit1->Widget()}) {
    gtk_widget_grab_focus(focus);
    guitest::Key(focus, GDK_p, GDK_CONTROL_MASK);
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(guitest::WaitUntil([&] { return (dialog = PrintDialog()) != nullptr; }))
        << "no print dialog after Ctrl+P";
    EXPECT_TRUE(form_->Printer().Busy());
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(form_->Window()));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(guitest::WaitUntil([&] { return !form_->Printer().Busy(); })) << "the job outlived Cancel";
    guitest::Settle();
    EXPECT_EQ(PrintDialog(), nullptr);
  }
  EXPECT_EQ(Text(), "/data\n");
}

}  // namespace
}  // namespace verlamo
