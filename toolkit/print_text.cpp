/*
 * Prints a text, or exports it to a file, through GtkPrintOperation, with a header row and a page
 * number on each page. Print and Export both go through Start, which puts a Running in job_; the
 * operation's signals then drive it: layouts are made at the beginning, rows are counted in timed
 * steps, and pages are drawn from the stored page starts. Counting and drawing both ask Set how a
 * line is laid out, so they agree on its rows. A job_ that is set means a print is under way, and
 * a second one is refused.
 */
#include "toolkit/print_text.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "toolkit/print_pages.h"

namespace tk {
namespace {

constexpr const char* kFont = "Monospace 10";
// The columns a line indented deeper than the row allows keeps for itself.
constexpr int kNameColumns = 24;

// Every printable ASCII character: in a font where these are all as wide
// as "0", a line of them needs no layout to know it fits.
constexpr const char* kAscii =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

// Leaves the text in the layout, which Draw relies on when it shows the page number it has just
// measured. The width is in Pango units.
int WidthOf(PangoLayout* layout, const char* text) {
  pango_layout_set_text(layout, text, -1);
  int width = 0;
  pango_layout_get_size(layout, &width, nullptr);
  return width;
}

}  // namespace

// Turns the view's first tab stop into a number of space widths, so a stop at 32 pixels with
// spaces of 8 gives 4. Falls back to 8 when there is no stop or the space has no width.
int TabColumns(GtkTextView* view) {
  PangoTabArray* tabs = gtk_text_view_get_tabs(view);
  if (!tabs) return 8;
  int columns = 8;
  if (pango_tab_array_get_size(tabs) > 0) {
    PangoTabAlign align;
    gint location = 0;
    pango_tab_array_get_tab(tabs, 0, &align, &location);
    // Brings a stop given in pixels to Pango units, the unit of space_width.
    if (pango_tab_array_get_positions_in_pixels(tabs)) location *= PANGO_SCALE;
    const Ref<PangoLayout> space = Ref<PangoLayout>::Adopt(gtk_widget_create_pango_layout(GTK_WIDGET(view), " "));
    int space_width = 0;
    pango_layout_get_size(space.get(), &space_width, nullptr);
    if (space_width > 0) columns = std::max(1, static_cast<int>(std::lround(double(location) / space_width)));
  }
  // The view hands out a copy of its tab array, which the caller has to free.
  pango_tab_array_free(tabs);
  return columns;
}

std::string ExpandTabs(std::string_view line, int tab_columns) {
  if (line.find('\t') == std::string_view::npos) return std::string(line);
  // At least 1, as the column is taken modulo this below.
  const int tab = std::max(1, tab_columns);
  std::string out;
  out.reserve(line.size() + 8 * tab);
  int column = 0;
  const char* p = line.data();
  const char* const end = p + line.size();
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\t') {
      // Up to the next stop, and at least one space: with tabs of 8, "ab" followed by a tab gets 6
      // spaces, and a tab at column 8 gets 8.
      const int n = tab - column % tab;
      out.append(static_cast<std::size_t>(n), ' ');
      column += n;
      ++p;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++column;
      ++p;
    } else {
      // Returns -1 for an invalid sequence and -2 for one cut off by the end; in both cases a
      // single byte is passed on unchanged and counted as one column.
      const gunichar u = g_utf8_get_char_validated(p, end - p);
      const bool valid = u != static_cast<gunichar>(-1) && u != static_cast<gunichar>(-2);
      const char* next = valid ? g_utf8_next_char(p) : p + 1;
      out.append(p, next);
      // Columns, not characters: a combining mark adds 0 and a wide character 2, so a tab after
      // one wide character fills 6 columns of 8.
      column += !valid ? 1 : g_unichar_iszerowidth(u) ? 0 : g_unichar_iswide(u) ? 2 : 1;
      p = next;
    }
  }
  return out;
}

// One job from begin-print to its end: the text, its page starts and the
// few layouts every line and page is set with.
class TextPrinter::Running {
 public:
  Running(TextPrinter& owner, Job job)
      : owner_(owner), job_(std::move(job)), op_(Ref<GtkPrintOperation>::Adopt(gtk_print_operation_new())) {
    // The handlers keep this object's address, which is why it can be neither copied nor moved.
    g_signal_connect(op_.get(), "begin-print", G_CALLBACK(OnBeginPrint), this);
    g_signal_connect(op_.get(), "paginate", G_CALLBACK(OnPaginate), this);
    g_signal_connect(op_.get(), "draw-page", G_CALLBACK(OnDrawPage), this);
    g_signal_connect(op_.get(), "end-print", G_CALLBACK(OnEndPrint), this);
  }
  ~Running() {
    // The operation may outlive this object through references held elsewhere, so both the
    // handlers here and the owner's "done" handler are cut off first.
    g_signal_handlers_disconnect_by_data(op_.get(), this);
    g_signal_handlers_disconnect_by_data(op_.get(), &owner_);
    FreeLayouts();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  GtkPrintOperation* Operation() const { return op_.get(); }
  const std::string& Name() const { return job_.name; }

 private:
  static void OnBeginPrint(GtkPrintOperation*, GtkPrintContext* context, gpointer self) {
    static_cast<Running*>(self)->Begin(context);
  }
  static gboolean OnPaginate(GtkPrintOperation*, GtkPrintContext*, gpointer self) {
    return static_cast<Running*>(self)->PaginateStep();
  }
  static void OnDrawPage(GtkPrintOperation*, GtkPrintContext* context, gint page, gpointer self) {
    static_cast<Running*>(self)->Draw(context, page);
  }
  static void OnEndPrint(GtkPrintOperation*, GtkPrintContext*, gpointer self) {
    static_cast<Running*>(self)->FreeLayouts();
  }

  void Begin(GtkPrintContext* context) {
    // Layouts belong to one print context, so those of an earlier beginning go before new ones are
    // made.
    FreeLayouts();
    width_ = gtk_print_context_get_width(context);
    const double height = gtk_print_context_get_height(context);
    pango_ = Ref<PangoContext>::Adopt(gtk_print_context_create_pango_context(context));
    PangoFontDescription* font = pango_font_description_from_string(kFont);
    const auto layout = [&] {
      Ref<PangoLayout> l = Ref<PangoLayout>::Adopt(pango_layout_new(pango_.get()));
      pango_layout_set_font_description(l.get(), font);
      return l;
    };
    single_ = layout();
    wrapped_ = layout();
    header_ = layout();
    number_ = layout();
    pango_font_description_free(font);

    // The logical height of this sample sets the pitch of all rows, and its baseline the place of
    // the text within them.
    pango_layout_set_text(single_.get(), "Mg", -1);
    PangoRectangle logical;
    pango_layout_get_extents(single_.get(), nullptr, &logical);
    pitch_ = double(logical.height) / PANGO_SCALE;
    baseline_ = double(pango_layout_get_baseline(single_.get())) / PANGO_SCALE;
    char_width_ = std::max(1, WidthOf(single_.get(), "0"));
    const int all = WidthOf(single_.get(), kAscii);
    const int count = static_cast<int>(std::char_traits<char>::length(kAscii));
    // In a font that is not monospaced after all, every line is laid out.
    monospaced_ = std::abs(all - count * char_width_) <= count;
    // Rounded down, so a partial column does not count: 500 points with characters 6 points wide
    // gives 83.
    columns_ = static_cast<int>(width_ * PANGO_SCALE) / char_width_;

    // Breaks between words, and inside a word only where the word does not fit a row by itself.
    pango_layout_set_wrap(wrapped_.get(), PANGO_WRAP_WORD_CHAR);
    // A name broken inside a word is shown as it is, with no hyphen added.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(wrapped_.get(), attributes);
    // The layout holds its own reference to the list, and the list owns the attribute.
    pango_attr_list_unref(attributes);
    pango_layout_set_ellipsize(header_.get(), PANGO_ELLIPSIZE_MIDDLE);
    header_text_ = ExpandTabs(LineAt(job_.text, 0), job_.tab_columns);

    // The header row, a rule below it, half a row of space, the body.
    rule_y_ = pitch_ * 1.25;
    body_top_ = pitch_ * 1.75;
    // Whole rows only: a height of 700 with a pitch of 12 puts the body at 21 and leaves 56 rows.
    const int rows = static_cast<int>(std::floor((height - body_top_) / pitch_));
    // Keeps a view of job_.text and calls back into this object, so neither may change place while
    // it lives. At least one row is passed even for a page too low for the body.
    pages_ = std::make_unique<Paginator>(job_.text, std::max(1, rows),
                                         [this](std::string_view line) { return Set(line).rows; });
  }

  // How a line is set: on `rows` rows from `indent` columns on. A line
  // that fits one row as it is needs no layout (`single`); any other is
  // in wrapped_ then, without its indentation, which becomes the left
  // edge of all its rows: spaces next to a wide glyph would come from
  // that glyph's font and shrink. A very deep line keeps room for its name.
  struct Setting {
    int rows = 1;
    bool single = false;
    int indent = 0;
  };
  // Overwrites wrapped_ unless the result is `single`, so a caller has to draw from that layout
  // before asking about another line.
  Setting Set(std::string_view line) {
    const int tab = std::max(1, job_.tab_columns);
    if (monospaced_) {
      int column = 0;
      bool plain = true;
      for (const char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        // The same tab stops as in ExpandTabs; otherwise a line judged to fit could turn out wider
        // when drawn.
        if (c == '\t') column += tab - column % tab;
        else if (c >= 0x20 && c < 0x7f) ++column;
        else plain = false;
        // Stops at the first character that decides the matter, so a very long line is not scanned
        // to its end here.
        if (!plain || column > columns_) break;
      }
      if (plain && column <= columns_) return {1, true, 0};
    }
    const std::string expanded = ExpandTabs(line, tab);
    // A line of blanks alone finds no other character; the minimum then makes `blanks` the whole
    // length, and an empty text is laid out.
    const std::size_t blanks = std::min(expanded.find_first_not_of(' '), expanded.size());
    Setting s;
    // With 80 columns the indentation stops at 56: a line with 60 blanks starts there and has the
    // last 24 columns for its text.
    s.indent = std::min(static_cast<int>(blanks), std::max(0, columns_ - kNameColumns));
    // Narrowed by the indentation, so the right edge stays the same for every line. Kept above
    // zero, since -1 would turn wrapping off.
    pango_layout_set_width(wrapped_.get(),
                           std::max(1, static_cast<int>(width_ * PANGO_SCALE) - s.indent * char_width_));
    pango_layout_set_text(wrapped_.get(), expanded.data() + blanks, static_cast<int>(expanded.size() - blanks));
    s.rows = pango_layout_get_line_count(wrapped_.get());
    return s;
  }

  gboolean PaginateStep() {
    // One time budget for each signal. GTK emits "paginate" again until it gets TRUE, so a long
    // text is counted over many calls; the clock is read after a line, so each call gets at least
    // one done.
    const auto until = std::chrono::steady_clock::now() + owner_.step_budget_;
    if (!pages_->Step([&] { return std::chrono::steady_clock::now() < until; })) return FALSE;
    const int pages = static_cast<int>(pages_->Pages().size());
    // Has to be set before TRUE is returned, because GTK goes on to draw this many pages.
    gtk_print_operation_set_n_pages(op_.get(), pages);
    owner_.last_pages_ = pages;
    return TRUE;
  }

  void Draw(GtkPrintContext* context, int page) {
    cairo_t* cr = gtk_print_context_get_cairo_context(context);
    const std::vector<PageStart>& starts = pages_->Pages();
    // GTK counts pages from 0: page 0 of 12 is shown as "1 / 12".
    const std::string number = std::to_string(page + 1) + " / " + std::to_string(starts.size());
    const int number_width = WidthOf(number_.get(), number.c_str());
    const int gap = 2 * char_width_;
    // The header gets what the number and a gap of two characters leave, and is shortened in its
    // middle beyond that.
    pango_layout_set_width(header_.get(), std::max(0, static_cast<int>(width_ * PANGO_SCALE) - number_width - gap));
    pango_layout_set_text(header_.get(), header_text_.data(), static_cast<int>(header_text_.size()));
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, header_.get());
    cairo_move_to(cr, width_ - double(number_width) / PANGO_SCALE, 0);
    pango_cairo_show_layout(cr, number_.get());
    cairo_set_line_width(cr, 0.5);
    cairo_move_to(cr, 0, rule_y_);
    cairo_line_to(cr, width_, rule_y_);
    cairo_stroke(cr);

    // A page without a stored start keeps its header and gets no body.
    if (page < 0 || static_cast<std::size_t>(page) >= starts.size()) return;
    const std::string_view text = job_.text;
    std::size_t offset = starts[static_cast<std::size_t>(page)].offset;
    // Rows of the first line already printed on earlier pages; they are skipped below.
    int first = starts[static_cast<std::size_t>(page)].row;
    int row = 0;
    while (row < pages_->RowsPerPage() && offset < text.size()) {
      const std::string_view line = LineAt(text, offset);
      const Setting set = Set(line);
      PangoLayout* layout = wrapped_.get();
      // Set only judged that the line fits; its text still has to go into the layout, with tabs
      // expanded by the same stops.
      if (set.single) {
        const std::string expanded = ExpandTabs(line, job_.tab_columns);
        pango_layout_set_text(single_.get(), expanded.data(), static_cast<int>(expanded.size()));
        layout = single_.get();
      }
      const int rows = set.rows;
      const double x = double(set.indent) * char_width_ / PANGO_SCALE;
      // Ends with the line or the page. A line of 5 rows continued from row 2 puts its rows 2 to 4
      // on page rows 0 to 2.
      for (int k = first; k < rows && row < pages_->RowsPerPage(); ++k, ++row) {
        // Pango draws a layout line from its baseline, not its top. The fixed pitch keeps rows in
        // place even when a glyph from another font is taller.
        cairo_move_to(cr, x, body_top_ + row * pitch_ + baseline_);
        pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout, k));
      }
      // Only the first line of a page can begin in its middle.
      first = 0;
      // Steps over the LF. A last line without one takes the offset past the end, which ends the
      // loop.
      offset += line.size() + 1;
    }
  }

  // The page starts in pages_ stay, as they hold nothing of the layouts.
  void FreeLayouts() {
    for (Ref<PangoLayout>* l : {&single_, &wrapped_, &header_, &number_}) *l = {};
    pango_ = {};
  }

  TextPrinter& owner_;
  // Declared before pages_, so the text is still there when the paginator viewing it is destroyed.
  Job job_;
  Ref<GtkPrintOperation> op_;
  Ref<PangoContext> pango_;
  Ref<PangoLayout> single_;   // a line known to fit one row, unwrapped
  Ref<PangoLayout> wrapped_;  // any other line, wrapped at the page's width
  Ref<PangoLayout> header_;
  Ref<PangoLayout> number_;
  std::string header_text_;
  // In points, the unit set in Start, whereas char_width_ is in Pango units; hence the conversions
  // by PANGO_SCALE.
  double width_ = 0, pitch_ = 0, baseline_ = 0, rule_y_ = 0, body_top_ = 0;
  int char_width_ = 1;  // of "0", in Pango units
  int columns_ = 0;     // of that width on a row
  bool monospaced_ = false;
  std::unique_ptr<Paginator> pages_;
};

TextPrinter::TextPrinter(Application& app) : app_(app) {}

TextPrinter::~TextPrinter() {
  Cancel();
  // Dropping the job disconnects its handlers, so a late "done" cannot reach a printer that has
  // gone.
  job_.reset();
}

GtkPrintOperation* TextPrinter::Start(Job job) {
  // Done before the job is moved into Running; the first line of the text serves as the name.
  if (job.name.empty()) job.name = std::string(LineAt(job.text, 0));
  job_ = std::make_unique<Running>(*this, std::move(job));
  GtkPrintOperation* op = job_->Operation();
  gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
  gtk_print_operation_set_job_name(op, job_->Name().c_str());
  gtk_print_operation_set_show_progress(op, TRUE);
  gtk_print_operation_set_embed_page_setup(op, TRUE);
  // The run may return while pages are still being made, so job_ has to keep the text and layouts
  // until "done".
  gtk_print_operation_set_allow_async(op, TRUE);
  if (settings_.get()) gtk_print_operation_set_print_settings(op, settings_.get());
  g_signal_connect(op, "done", G_CALLBACK(OnDone), this);
  return op;
}

bool TextPrinter::Print(GtkWindow* parent, Job job) {
  // Nothing is started or queued when a print is under way; the caller learns it from the result.
  if (job_) return false;
  GtkPrintOperation* op = Start(std::move(job));
  GError* error = nullptr;
  // "done" may arrive within this call and drop the job, so `op` is not used after it.
  const GtkPrintOperationResult result =
      gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, parent, &error);
  if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
    const std::string message = error ? error->message : "The print system failed";
    if (error) g_error_free(error);
    // Reset before the throw, or every later print would be refused.
    job_.reset();
    throw Error("Unable to print: " + message);
  }
  if (error) g_error_free(error);
  return true;
}

void TextPrinter::Export(GtkWindow* parent, Job job, const std::string& path) {
  if (job_) throw Error("\"" + path + "\" was not printed: another print is under way");
  GtkPrintOperation* op = Start(std::move(job));
  gtk_print_operation_set_export_filename(op, path.c_str());
  // While set, OnDone stores a failure in export_error_ and leaves job_ alone; both are dealt with
  // here after the run.
  exporting_ = true;
  export_error_.clear();
  GError* error = nullptr;
  const GtkPrintOperationResult result = gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_EXPORT, parent, &error);
  exporting_ = false;
  std::string message = export_error_;
  if (error) {
    // An error from the run itself takes the place of one reported by "done".
    message = error->message;
    g_error_free(error);
  }
  // A file that cannot be made fails before any page, with no "done".
  job_.reset();
  if (result == GTK_PRINT_OPERATION_RESULT_ERROR || !message.empty()) {
    throw Error("Unable to print to \"" + path + "\": " + (message.empty() ? "the print system failed" : message));
  }
}

void TextPrinter::Cancel() {
  // Only asks the operation to stop; job_ is not reset here.
  if (job_) gtk_print_operation_cancel(job_->Operation());
}

void TextPrinter::OnDone(GtkPrintOperation* op, GtkPrintOperationResult result, gpointer self) {
  auto* printer = static_cast<TextPrinter*>(self);
  if (result == GTK_PRINT_OPERATION_RESULT_APPLY) {
    if (GtkPrintSettings* settings = gtk_print_operation_get_print_settings(op)) {
      // The settings belong to the operation, so a reference is taken; Start offers them to the
      // next print.
      printer->settings_ = Ref<GtkPrintSettings>::Share(settings);
    }
  }
  if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
    GError* error = nullptr;
    gtk_print_operation_get_error(op, &error);
    std::string message = error ? error->message : "the print system failed";
    if (error) g_error_free(error);
    // Export throws from its own frame, so it needs only the message. An exception must not pass
    // through the C code that called this handler.
    if (printer->exporting_) {
      printer->export_error_ = std::move(message);
    } else {
      // Done comes from the main loop, outside any handler.
      printer->app_.RunLater([message] { throw Error("Unable to print: " + message); });
    }
  }
  // The operation lives on in the toolkit's hands until this returns.
  if (!printer->exporting_) printer->job_.reset();
}

}  // namespace tk
