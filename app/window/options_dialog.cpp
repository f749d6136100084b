/*
 * Builds a modal GTK dialog from a set of listing choices and turns its controls back into choices
 * when the user accepts. The control pointers sit in one struct on the caller's stack, and the
 * signal handlers receive its address. Each change of a control that others depend on runs through
 * one function that sets which controls are sensitive. On OK the patterns are checked first; a
 * refused one keeps the dialog open with all edits in place, and only a clean pass is read into a
 * result. Combo rows are cast straight to and from enum values, so the label arrays and the enums
 * must keep the same order.
 */
#include "app/window/options_dialog.h"

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/density.h"
#include "toolkit/gobject_ref.h"
#include "toolkit/placement.h"

namespace verlamo {
namespace {

// In the order of PrintFormat and SortKey.
constexpr const char* kFormats[] = {"テキスト", "ツリー", "JSON", "HTML", "Markdown", "CSV"};
// Row 0 means unsorted: Update greys the reverse box while it is chosen. A key added to SortKey
// needs its label at the same index here and a higher count in the call to Choice.
constexpr const char* kSortKeys[] = {"なし", "名前", "バージョン", "サイズ", "更新日時"};

// Holds plain pointers without references of its own: the widgets belong to the dialog they are
// packed in, so none may be used after the dialog is destroyed.
struct Controls {
  GtkWidget* format;
  GtkWidget* ascii;
  GtkWidget* size;
  GtkWidget* human;
  GtkWidget* totals;
  GtkWidget* report;
  GtkTextView* exclude;
  GtkTextView* include;
  GtkWidget* error;
  GtkWidget* no_hidden;
  GtkWidget* gitignore;
  GtkWidget* prune;
  GtkWidget* no_follow;
  GtkWidget* one_file_system;
  GtkWidget* depth_limit;
  GtkWidget* depth;
  GtkWidget* sort;
  GtkWidget* reverse;
  // The sizes box's own state while the folder totals imply sizes.
  bool size_own = false;
};

bool Active(GtkWidget* toggle) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)); }

// Hands the widget back so that a constructor call can be wrapped in place.
GtkWidget* Named(GtkWidget* w, const char* name) {
  gtk_widget_set_name(w, name);
  return w;
}

// The underscore in `label` marks the Alt key, which must differ from the other mnemonics in the
// dialog. The state is set before any handler is connected, so building a box triggers nothing.
GtkWidget* Check(const char* label, const char* name, bool on) {
  GtkWidget* w = Named(gtk_check_button_new_with_mnemonic(label), name);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), on);
  return w;
}

// `active` is a row index, which here is the enum value itself. The rows go in first, since a row
// has to exist before it can be made active.
GtkWidget* Choice(const char* name, const char* const* items, int count, int active) {
  GtkWidget* w = Named(gtk_combo_box_new_text(), name);
  for (int i = 0; i < count; ++i) gtk_combo_box_append_text(GTK_COMBO_BOX(w), items[i]);
  gtk_combo_box_set_active(GTK_COMBO_BOX(w), active);
  return w;
}

// A combo box, spin button or text view has no caption of its own, so the label's mnemonic is
// pointed at `target` and Alt plus the letter moves the focus there.
GtkWidget* LabelFor(const char* text, GtkWidget* target) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), target);
  gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
  return label;
}

// A heading in bold with its content indented below it.
GtkWidget* Section(const char* title, GtkWidget* content) {
  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  GtkWidget* heading = gtk_label_new(nullptr);
  // The title goes into Pango markup unescaped, so it must not contain `&` or `<`.
  const std::string markup = std::string("<b>") + title + "</b>";
  gtk_label_set_markup(GTK_LABEL(heading), markup.c_str());
  gtk_misc_set_alignment(GTK_MISC(heading), 0, 0.5);
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
  GtkWidget* indent = gtk_alignment_new(0, 0, 1, 1);
  gtk_alignment_set_padding(GTK_ALIGNMENT(indent), 0, 0, 12, 0);
  gtk_container_add(GTK_CONTAINER(indent), content);
  gtk_box_pack_start(GTK_BOX(box), indent, TRUE, TRUE, 0);
  return box;
}

// Each pattern ends with a newline, the last one too: "*.o" and "build/" give "*.o\nbuild/\n",
// which leaves the cursor a fresh line for the next one. Patterns drops that empty last line when
// reading back.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Gives two widgets: the text view, returned for reading and focus, and through `frame` the
// scrolled window around it, which is the one the caller must pack.
GtkTextView* PatternArea(const char* name, const std::vector<std::string>& patterns, GtkWidget** frame) {
  GtkWidget* view = Named(gtk_text_view_new(), name);
  // Tab goes on to the next control: a pattern holds no tab worth typing.
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(view), FALSE);
  const std::string text = Joined(patterns);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  // The size is given in pixels, so it is scaled by the screen's density to keep the area in
  // proportion to its text.
  const int dpi = tk::ScreenPixelsPerInch();
  gtk_widget_set_size_request(scrolled, tk::ScaleToDensity(230, dpi), tk::ScaleToDensity(84, dpi));
  *frame = scrolled;
  return GTK_TEXT_VIEW(view);
}

// The lines of a pattern area, each one pattern; empty lines hold none.
std::vector<std::string> Patterns(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  const tk::OwnedGString text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
  std::vector<std::string> patterns;
  // `rest` and `line` only point into `text`, which therefore has to live until the loop ends;
  // emplace_back makes the copies that are returned.
  std::string_view rest = text.get();
  while (!rest.empty()) {
    // For "*.o\n\nbuild/" the passes see "*.o", then an empty line that is skipped, then "build/".
    // In that last pass `eol` is npos, so substr takes all that is left and `rest` becomes empty,
    // which ends the loop.
    const std::size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    if (!line.empty()) patterns.emplace_back(line);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }
  return patterns;
}

// Makes each control sensitive when the other choices leave it a meaning.
void Update(Controls& c) {
  const auto format = static_cast<PrintFormat>(gtk_combo_box_get_active(GTK_COMBO_BOX(c.format)));
  gtk_widget_set_sensitive(c.ascii, format == PrintFormat::kTree);
  // While totals are chosen the sizes box is greyed as well as ticked, so the user cannot untick
  // what the totals imply.
  gtk_widget_set_sensitive(c.size, FormTakesSize(format) && !Active(c.totals));
  // Units need some size to apply to, whether from the files' sizes or from the folder totals.
  gtk_widget_set_sensitive(c.human, FormTakesHuman(format) && (Active(c.size) || Active(c.totals)));
  gtk_widget_set_sensitive(c.report, FormTakesReport(format));
  gtk_widget_set_sensitive(c.depth, Active(c.depth_limit));
  gtk_widget_set_sensitive(c.reverse, gtk_combo_box_get_active(GTK_COMBO_BOX(c.sort)) != 0);
}

void OnChanged(GtkWidget*, gpointer controls) { Update(*static_cast<Controls*>(controls)); }

// Folder totals show the files' sizes too: the sizes box says so while
// they are chosen, and has its own state back after.
void OnTotalsToggled(GtkWidget* totals, gpointer controls) {
  // With sizes off, ticking totals stores false in `size_own` and ticks the sizes box; unticking
  // totals puts it back to off. The state must be saved before the box is forced on, or the user's
  // own choice would be lost.
  auto& c = *static_cast<Controls*>(controls);
  if (Active(totals)) {
    c.size_own = Active(c.size);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.size), TRUE);
  } else {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.size), c.size_own);
  }
  // Needed even though changing the sizes box already runs OnChanged: if that box was ticked
  // before, setting it again emits no signal, and the greying would stay out of date.
  Update(c);
}

// Starts from default choices rather than those the dialog was opened with, so a new field needs a
// control and a line here or it falls back to its default. Greyed controls are read as well; the
// result goes through Meaningful before it is returned.
ListingChoices Read(const Controls& c) {
  ListingChoices r;
  r.format = static_cast<PrintFormat>(gtk_combo_box_get_active(GTK_COMBO_BOX(c.format)));
  r.ascii = Active(c.ascii);
  r.size = Active(c.size);
  r.human = Active(c.human);
  r.du = Active(c.totals);
  r.report = Active(c.report);
  ListingOptions& o = r.listing;
  o.exclude = Patterns(c.exclude);
  o.include = Patterns(c.include);
  o.no_hidden = Active(c.no_hidden);
  o.gitignore = Active(c.gitignore);
  o.prune = Active(c.prune);
  o.no_follow = Active(c.no_follow);
  o.one_file_system = Active(c.one_file_system);
  // Zero stands for no limit, which is why the spin button starts at 1 and its value counts only
  // while the box is ticked.
  o.max_depth =
      Active(c.depth_limit) ? static_cast<std::size_t>(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(c.depth))) : 0;
  o.sort = static_cast<SortKey>(gtk_combo_box_get_active(GTK_COMBO_BOX(c.sort)));
  o.reverse = Active(c.reverse);
  return Meaningful(r);
}

// The first pattern the command line would refuse: its words shown in the
// dialog and its line selected. False when there is none.
bool RefusePattern(Controls& c) {
  // Exclude patterns are tried before include patterns, and only the first refused line is
  // reported; the next one shows up at the next OK. The option name is passed along for the
  // wording of the error.
  for (const auto& [view, option] : {std::pair{c.exclude, "--exclude"}, std::pair{c.include, "--include"}}) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    for (int line = 0; line < gtk_text_buffer_get_line_count(buffer); ++line) {
      GtkTextIter start, end;
      gtk_text_buffer_get_iter_at_line(buffer, &start, line);
      end = start;
      // On an iterator already at a line's end, GTK's forward call moves on to the end of the next
      // line. Without this test an empty line would pick up the text of the line below it.
      if (!gtk_text_iter_ends_line(&end)) gtk_text_iter_forward_to_line_end(&end);
      const tk::OwnedGString text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
      if (!*text.get()) continue;
      const std::string error = PatternError(option, text.get());
      if (error.empty()) continue;
      gtk_label_set_text(GTK_LABEL(c.error), error.c_str());
      gtk_widget_show(c.error);
      gtk_text_buffer_select_range(buffer, &start, &end);
      gtk_widget_grab_focus(GTK_WIDGET(view));
      gtk_text_view_scroll_to_iter(view, &start, 0, FALSE, 0, 0);
      return true;
    }
  }
  // Clears away the message of an earlier refused OK once every pattern passes.
  gtk_widget_hide(c.error);
  return false;
}

// The stock Cancel's own label and icon without its mnemonic: Alt+C is
// the counts' box here, and Escape cancels.
void WithoutMnemonic(GtkWidget* button) {
  GtkStockItem item;
  // Leaves the button as it is when there is none for the response or GTK has no stock entry for
  // Cancel.
  if (!button || !gtk_stock_lookup(GTK_STOCK_CANCEL, &item)) return;
  std::string label = item.label;
  const std::size_t open = label.find("(_");
  // When "(_" is absent, `close` takes npos from `open`, so the erase below is skipped and only
  // underscores are removed.
  const std::size_t close = open == std::string::npos ? open : label.find(')', open);
  if (close != std::string::npos) label.erase(open, close + 1 - open);  // "キャンセル(_C)"
  else std::erase(label, '_');                                          // "_Cancel"
  // While a button uses stock, its label is taken as a stock id, so this has to be off before a
  // plain text is set. The icon goes with it and is put back as an image below.
  gtk_button_set_use_stock(GTK_BUTTON(button), FALSE);
  gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
  gtk_button_set_label(GTK_BUTTON(button), label.c_str());
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_stock(GTK_STOCK_CANCEL, GTK_ICON_SIZE_BUTTON));
}

}  // namespace

// Returns nothing when the dialog ends in any way but OK, such as Cancel, Escape or closing the
// window; `choices` itself is never changed.
std::optional<ListingChoices> RunListingOptionsDialog(GtkWindow* parent, const ListingChoices& choices) {
  const ListingOptions& o = choices.listing;
  // Before the dialog, so no signal of a control that goes with it finds
  // it gone.
  Controls c{};
  tk::TopLevel dialog(
      gtk_dialog_new_with_buttons("一覧の設定", parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_NO_SEPARATOR),
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr));
  GtkDialog* d = GTK_DIALOG(dialog.get());
  gtk_widget_set_name(dialog.get(), "ListingOptions");
  gtk_dialog_set_alternative_button_order(d, GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(d, GTK_RESPONSE_OK);
  WithoutMnemonic(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_CANCEL));
  gtk_window_set_resizable(GTK_WINDOW(dialog.get()), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog.get()), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_container_set_border_width(GTK_CONTAINER(dialog.get()), 6);

  // The output.
  c.format = Choice("Format", kFormats, 6, static_cast<int>(choices.format));
  c.ascii = Check("罫線を ASCII 文字で描く(_A)", "Ascii", choices.ascii);
  c.size = Check("ファイルのサイズを表示(_Z)", "Size", choices.size);
  c.human = Check("K、M、G の単位で表示(_U)", "Human", choices.human);
  c.totals = Check("フォルダーの合計サイズを表示(_T)", "Totals", choices.du);
  c.report = Check("フォルダーとファイルの数を表示(_C)", "Report", choices.report);
  // With totals already on at opening, the sizes box counts as having no state of its own, so
  // unticking totals then unticks sizes too.
  c.size_own = choices.size && !choices.du;
  GtkWidget* output = gtk_table_new(3, 2, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(output), 6);
  gtk_table_set_col_spacings(GTK_TABLE(output), 18);
  GtkWidget* form_row = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(form_row), LabelFor("形式(_F):", c.format), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(form_row), c.format, FALSE, FALSE, 0);
  // Places a widget in a single cell that fills but does not expand; rows that span both columns
  // are attached directly instead.
  const auto put = [](GtkWidget* table, GtkWidget* w, int column, int row) {
    gtk_table_attach(GTK_TABLE(table), w, column, column + 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  };
  put(output, form_row, 0, 0);
  put(output, c.ascii, 1, 0);
  put(output, c.size, 0, 1);
  put(output, c.human, 1, 1);
  put(output, c.totals, 0, 2);
  put(output, c.report, 1, 2);

  // What is listed.
  GtkWidget* exclude_area = nullptr;
  GtkWidget* include_area = nullptr;
  c.exclude = PatternArea("Exclude", o.exclude, &exclude_area);
  c.include = PatternArea("Include", o.include, &include_area);
  GtkWidget* hint = gtk_label_new("パターンは 1 行に 1 つ (例: *.o   build/   src/*.c)");
  gtk_misc_set_alignment(GTK_MISC(hint), 0, 0.5);
  c.error = Named(gtk_label_new(nullptr), "PatternError");
  gtk_misc_set_alignment(GTK_MISC(c.error), 0, 0.5);
  gtk_label_set_line_wrap(GTK_LABEL(c.error), TRUE);
  gtk_label_set_selectable(GTK_LABEL(c.error), TRUE);
  GdkColor red;
  gdk_color_parse("#c00000", &red);
  gtk_widget_modify_fg(c.error, GTK_STATE_NORMAL, &red);
  // Keeps the later show_all from revealing an empty error line; RefusePattern shows the label
  // when it has something to say.
  gtk_widget_set_no_show_all(c.error, TRUE);
  c.no_hidden = Check("隠しファイルを除外(_H)", "NoHidden", o.no_hidden);
  c.gitignore = Check("Git が無視するファイルを除外(_G)", "GitIgnore", o.gitignore);
  c.prune = Check("ファイルのないフォルダーを除外(_P)", "Prune", o.prune);
  c.no_follow = Check("フォルダーへのリンクをたどらない(_L)", "NoFollow", o.no_follow);
  c.one_file_system = Check("ほかのファイルシステムに入らない(_X)", "OneFileSystem", o.one_file_system);
  c.depth_limit = Check("深さを制限(_D):", "DepthLimit", o.max_depth > 0);
  // The spin button clamps to its range. A limit of 12000 would turn into 9999 just by opening the
  // dialog and pressing OK, so the range grows to hold the value it is given.
  const double depth_max = o.max_depth > 9999 ? static_cast<double>(o.max_depth) : 9999;
  c.depth = Named(gtk_spin_button_new_with_range(1, depth_max, 1), "Depth");
  // Without a limit, 2 is merely the number offered once the box is ticked.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(c.depth), o.max_depth > 0 ? static_cast<double>(o.max_depth) : 2);
  // Enter in the depth field then acts as OK, the default response set above.
  gtk_entry_set_activates_default(GTK_ENTRY(c.depth), TRUE);
  c.sort = Choice("Sort", kSortKeys, 5, static_cast<int>(o.sort));
  c.reverse = Check("逆順(_R)", "Reverse", o.reverse);

  GtkWidget* listing = gtk_table_new(8, 2, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(listing), 6);
  gtk_table_set_col_spacings(GTK_TABLE(listing), 18);
  GtkWidget* exclude_box = gtk_vbox_new(FALSE, 3);
  gtk_box_pack_start(GTK_BOX(exclude_box), LabelFor("除外するパターン(_E):", GTK_WIDGET(c.exclude)), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(exclude_box), exclude_area, TRUE, TRUE, 0);
  GtkWidget* include_box = gtk_vbox_new(FALSE, 3);
  gtk_box_pack_start(GTK_BOX(include_box), LabelFor("含めるファイルのパターン(_I):", GTK_WIDGET(c.include)), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(include_box), include_area, TRUE, TRUE, 0);
  put(listing, exclude_box, 0, 0);
  put(listing, include_box, 1, 0);
  gtk_table_attach(GTK_TABLE(listing), hint, 0, 2, 1, 2, GTK_FILL, GTK_FILL, 0, 0);
  gtk_table_attach(GTK_TABLE(listing), c.error, 0, 2, 2, 3, GTK_FILL, GTK_FILL, 0, 0);
  put(listing, c.no_hidden, 0, 3);
  put(listing, c.gitignore, 1, 3);
  put(listing, c.prune, 0, 4);
  put(listing, c.no_follow, 1, 4);
  put(listing, c.one_file_system, 0, 5);
  GtkWidget* depth_row = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(depth_row), c.depth_limit, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(depth_row), c.depth, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(depth_row), gtk_label_new("階層まで"), FALSE, FALSE, 0);
  GtkWidget* sort_row = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(sort_row), LabelFor("並べ替え(_S):", c.sort), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(sort_row), c.sort, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(sort_row), c.reverse, FALSE, FALSE, 6);
  put(listing, depth_row, 0, 6);
  put(listing, sort_row, 1, 6);

  GtkWidget* content = gtk_vbox_new(FALSE, 18);
  gtk_container_set_border_width(GTK_CONTAINER(content), 6);
  gtk_box_pack_start(GTK_BOX(content), Section("出力", output), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), Section("一覧の内容", listing), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(d->vbox), content, TRUE, TRUE, 0);

  // What a label cannot say in a few words.
  const std::pair<GtkWidget*, const char*> tips[] = {
      {GTK_WIDGET(c.exclude),
       "一致する名前を一覧から除き、一致するフォルダーの中も読みません。* ? [...] が使えます。"
       "/ で終わるパターンはフォルダーだけに、途中に / があると選んだフォルダーからのパスに一致します"},
      {GTK_WIDGET(c.include), "一致する名前のファイルだけを一覧に含めます。フォルダーはすべてたどります"},
      {c.gitignore, "Git の作業ツリーの中で、Git が無視するもの (.gitignore など) と .git フォルダーを除きます"},
      {c.prune, "下に一覧されるファイルが 1 つもないフォルダーを除きます"},
      {c.one_file_system, "選んだフォルダーとは別のファイルシステムにあるフォルダーの中はたどりません"},
      {c.no_follow, "フォルダーへのシンボリックリンクは一覧に残し、その中はたどりません"},
      {c.totals,
       "フォルダーごとに、その下のファイルのサイズの合計を表示します。フォルダーの中の行は合計が出るまで待ちます"},
      {c.report, "一覧の後に、フォルダーとファイルの数を書き足します"},
  };
  for (const auto& [w, tip] : tips) gtk_widget_set_tooltip_text(w, tip);

  // Connected only now that the fields of `c` are filled, because Update reads and greys many
  // controls at once and would otherwise meet null pointers.
  for (GtkWidget* w : {c.format, c.sort}) g_signal_connect(w, "changed", G_CALLBACK(OnChanged), &c);
  for (GtkWidget* w : {c.size, c.depth_limit}) g_signal_connect(w, "toggled", G_CALLBACK(OnChanged), &c);
  g_signal_connect(c.totals, "toggled", G_CALLBACK(OnTotalsToggled), &c);
  // No signal has fired yet, so the first greying has to be done by hand.
  Update(c);
  gtk_widget_show_all(d->vbox);
  gtk_widget_grab_focus(c.format);

  // gtk_dialog_run leaves the dialog standing after a response, so a refused pattern leads to
  // another round with everything the user entered still there. Read runs only after RefusePattern
  // has found nothing.
  for (;;) {
    if (gtk_dialog_run(d) != GTK_RESPONSE_OK) return std::nullopt;
    if (!RefusePattern(c)) return Read(c);
  }
}

}  // namespace verlamo
