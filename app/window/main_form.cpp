#include "app/window/main_form.h"

#include <gdk/gdkkeysyms.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/cli/print_listing.h"
#include "app/window/options_dialog.h"
#include "base/count_str.h"
#include "base/processors.h"
#include "listing/forms/name_decoder.h"
#include "listing/forms/text_form.h"
#include "listing/run/ceiling.h"
#include "listing/run/listing_run.h"
#include "listing/run/listing_thread.h"
#include "listing/run/named_folder.h"
#include "listing/run/physical_path.h"
#include "save/file_form.h"
#include "save/writer.h"
#include "toolkit/fd_watch.h"
#include "toolkit/stepped_edit.h"

namespace verlamo {
namespace {

// The lines gathered since the last pass go into the widget at the start of
// the next one, in a time that grows with their bytes. Lines that come
// faster than usual (the walk makes them on a thread of its own) take their
// pass early, before that costs more than a few milliseconds. Each pass
// also lays out and draws the lines in view, so fewer, larger batches list
// faster; on two processors the walk's threads take the window's from it
// and a larger batch kept its timers waiting too long (bench/README.md).
std::size_t PassBatchBytes() { return UsableProcessors() > 2 ? 256 << 10 : 128 << 10; }

// Memo1's lines as the listing run sees them.
class MemoArea : public LineArea {
 public:
  explicit MemoArea(tk::LineModel& lines) : lines_(lines) {}
  void AppendLine(std::string_view line) override { lines_.AppendLine(line); }
  std::int64_t CharCountBound() const override { return lines_.CharCountBound(); }
  std::int64_t LineCountBound() const override { return lines_.LineCountBound(); }

 private:
  tk::LineModel& lines_;
};

}  // namespace

// The busy cursor from the start of the first run under way to the end
// of the last, however it ends.
class TForm1::BusyWhileListing {
 public:
  explicit BusyWhileListing(TForm1& form) : form_(form) {
    if (form_.listing_runs_++ == 0) form_.SetBusyCursor(true);
  }
  ~BusyWhileListing() {
    if (--form_.listing_runs_ == 0) form_.SetBusyCursor(false);
  }
  BusyWhileListing(const BusyWhileListing&) = delete;
  BusyWhileListing& operator=(const BusyWhileListing&) = delete;

 private:
  TForm1& form_;
};

TForm1::TForm1(tk::Application& app)
    : tk::Form(app, "TForm1"),
      Button1(Bind<tk::Button>("Button1")),
      Button2(Bind<tk::Button>("Button2")),
      DirOnly(Bind<tk::CheckBox>("DirOnly")),
      ExtOut(Bind<tk::CheckBox>("ExtOut")),
      Memo1(Bind<tk::Memo>("Memo1")),
      Panel1(Bind<tk::Panel>("Panel1")),
      SaveDialog1(Bind<tk::SaveDialog>("SaveDialog1")),
      SpinEdit1(Bind<tk::SpinEdit>("SpinEdit1")),
      TabBtn(Bind<tk::RadioButton>("TabBtn")),
      SpaceBtn(Bind<tk::RadioButton>("SpaceBtn")),
      SelectDirectoryDialog1(Bind<tk::SelectDirectoryDialog>("SelectDirectoryDialog1")),
      decoder_(NameDecoder::ForCurrentLocale()) {
  Button1->OnClick = [this] { Button1Click(); };
  Button2->OnClick = [this] { Button2Click(); };
  SelectDirectoryDialog1->SetPathResolver(PhysicalPath);
  SaveDialog1->SetPathResolver(PhysicalPath);
  OnKeyDown = [this](const tk::KeyPress& key) { return FormKeyDown(key); };
  OnDropFiles = [this](const std::vector<std::string>& paths) { return FormDropFiles(paths); };
  g_signal_connect(Memo1->View(), "populate-popup", G_CALLBACK(AddCopyItems), this);
  // After every other handler: the listing options end the menu.
  g_signal_connect_after(Memo1->View(), "populate-popup", G_CALLBACK(+[](GtkTextView*, GtkMenu* menu, gpointer self) {
                           static_cast<TForm1*>(self)->AddListingOptionsItem(menu);
                         }),
                         this);
}

TForm1::~TForm1() { g_signal_handlers_disconnect_by_data(Memo1->View(), this); }

// The text area's menu ends with the copies in the other forms.
void TForm1::AddCopyItems(GtkTextView* view, GtkMenu* menu, gpointer self) {
  static constexpr struct {
    const char* label;
    CopyForm form;
  } kItems[] = {
      {"ツリーとしてコピー", CopyForm::kTree},
      {"Markdown としてコピー", CopyForm::kMarkdown},
      {"HTML としてコピー", CopyForm::kHtml},
      {"JSON としてコピー", CopyForm::kJson},
  };
  const bool has_text = gtk_text_buffer_get_char_count(gtk_text_view_get_buffer(view)) > 0;
  GtkWidget* separator = gtk_separator_menu_item_new();
  gtk_widget_show(separator);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
  for (const auto& item : kItems) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label);
    gtk_widget_set_sensitive(widget, has_text);
    g_object_set_data(G_OBJECT(widget), "verlamo-copy-form", GINT_TO_POINTER(static_cast<int>(item.form)));
    g_signal_connect(widget, "activate", G_CALLBACK(OnCopyItem), self);
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
}

void TForm1::OnCopyItem(GtkMenuItem* item, gpointer self) {
  auto* form = static_cast<TForm1*>(self);
  const auto which = static_cast<CopyForm>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "verlamo-copy-form")));
  form->App().Guard([&] { form->CopyAs(which); });
}

void TForm1::CopyAs(CopyForm form) {
  const std::string unit = IndentUnit.empty() ? IndentUnitFor(TabBtn->Checked(), SpinEdit1->Value()) : IndentUnit;
  // Lines a listing under way has gathered go in first: the copy reads the widget.
  Memo1->Lines().Flush();
  // As the menu's items are insensitive then: an empty text has nothing to copy.
  if (gtk_text_buffer_get_char_count(gtk_text_view_get_buffer(Memo1->View())) == 0) return;
  Memo1->Edits().CopyLinesAs([form, unit] { return MakeFormCopy(form, unit); });
}

void TForm1::Button1Click() {
  if (!SelectDirectoryDialog1->Execute()) return;
  RunListing(SelectDirectoryDialog1->FileName());
}

void TForm1::ListFolder(const std::string& path) {
  SelectDirectoryDialog1->SetFileName(path);
  RunListing(path);
}

bool TForm1::FormKeyDown(const tk::KeyPress& key) {
  if (key.alt) return false;
  if (!key.control) {
    if (key.key != GDK_Escape || (listing_runs_ == 0 && !printer_.Busy() && !reading_for_print_)) return false;
    ++run_;  // stops the run under way as a newer one would
    printer_.Cancel();
    return true;
  }
  if (key.shift) {
    if (key.key != GDK_c) return false;
    CopyAs(CopyForm::kTree);
    return true;
  }
  // As a click does, the button takes the focus first (so the spin box's
  // text is rewritten before the run reads it).
  switch (key.key) {
    case GDK_o:
      gtk_widget_grab_focus(Button1->Widget());
      Button1Click();
      return true;
    case GDK_s:
      gtk_widget_grab_focus(Button2->Widget());
      Button2Click();
      return true;
    case GDK_p:
      PrintLines();
      return true;
    case GDK_comma:
      ListingOptionsClick();
      return true;
    case GDK_q:
    case GDK_w:
      Close();
      return true;
    default:
      return false;
  }
}

bool TForm1::FormDropFiles(const std::vector<std::string>& paths) {
  struct stat st;
  if (paths.empty() || stat(paths.front().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const NamedFolder folder = ResolveNamedFolder(paths.front());
  // After the drop has been answered: the listing takes its time.
  App().QueueAsyncCall([this, path = folder.path] { ListFolder(path); });
  return true;
}

// `path` is a copy: the chooser's file name it comes from changes when a
// second run starts during this one.
void TForm1::RunListing(std::string path) {  // NOLINT(performance-unnecessary-value-param)
  const BusyWhileListing busy(*this);
  const unsigned run = ++run_;
  listing_path_ = path;
  listed_changes_.reset();
  tk::LineModel& lines = Memo1->Lines();
  // A paste or delete under way in the old listing ends here, as its clear would.
  Memo1->Edits().Stop();
  // A long old listing is cleared in steps with events in between; a newer
  // run or a close during it ends this one there.
  last_events_ = std::chrono::steady_clock::now();
  if (!lines.ClearInSteps([this, run] { return Pump(run); })) return;
  IndentUnit = IndentUnitFor(TabBtn->Checked(), SpinEdit1->Value());
  RootDir = HeaderLine(path, decoder_.get());
  RootDepth = CountStr(RootDir, "/");
  last_events_ = {};  // the first entry already lets the window repaint and take input
  pass_batch_bytes_ = PassBatchBytes();
  if (DirOnly->Checked()) ListDirs(path);
  else ListAll(path);
}

// Read at every run. A value that is no size is left out, and said so on
// standard error, once for as long as it stays the same.
std::optional<std::uint64_t> TForm1::ListingMemoryCapSetting() {
  const char* value = std::getenv("VERLAMO_LISTING_MEMORY");
  const std::optional<std::uint64_t> cap = ListingMemoryCap(value);
  if (!value || !*value || cap) return cap;
  if (value != bad_memory_cap_) {
    bad_memory_cap_ = value;
    const std::string line = "verlamo: VERLAMO_LISTING_MEMORY='" + bad_memory_cap_ +
                             "' is not a size (bytes, or a number with K, M or G); the listing goes on without it\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return cap;
}

void TForm1::ListDirs(const std::string& path) { ListTree(WalkMode::kFoldersOnly, path); }

void TForm1::ListAll(const std::string& path) { ListTree(WalkMode::kFilesAndFolders, path); }

void TForm1::AddListingOptionsItem(GtkMenu* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  GtkWidget* item = gtk_menu_item_new_with_label("一覧の設定…");
  // The menu shows the key that opens it from anywhere in the window.
  GtkAccelGroup* keys = gtk_menu_get_accel_group(menu);
  if (!keys) {
    keys = gtk_accel_group_new();
    gtk_menu_set_accel_group(menu, keys);
    g_object_unref(keys);
  }
  gtk_widget_add_accelerator(item, "activate", keys, GDK_comma, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  // The item's label asks the group for the key until the item is gone;
  // the menu lets go of it before that.
  g_object_set_data_full(G_OBJECT(item), "verlamo-keys", g_object_ref(keys), g_object_unref);
  // After the menu has gone: the dialog takes its time.
  g_signal_connect_swapped(
      item, "activate",
      G_CALLBACK(+[](TForm1* self) { self->App().QueueAsyncCall([self] { self->ListingOptionsClick(); }); }), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show_all(GTK_WIDGET(menu));
}

void TForm1::ListingOptionsClick() {
  const std::optional<ListingChoices> chosen = RunListingOptionsDialog(GTK_WINDOW(Window()), choices_);
  if (!chosen) return;
  choices_ = *chosen;
  // The run under way, or the last listing as it was made, is made anew;
  // a text the user has changed is theirs.
  const bool unedited = listed_changes_ && *listed_changes_ == Memo1->Lines().Changes();
  if (listing_runs_ > 0 || unedited) RunListing(listing_path_);
}

void TForm1::ListTree(WalkMode mode, const std::string& path) {
  const unsigned run = run_;
  tk::LineModel& lines = Memo1->Lines();
  // Worked out now, with the old listing gone, from what the machine has.
  const ListingCeiling ceiling = CeilingFor(CurrentMemoryState(), ListingMemoryCapSetting());
  WalkReport report;
  bool ceiling_reached = false;
  if (PlainText(PrintOptionsFor(choices_, path, true, 2, false, false))) {
    ListingRun listing;
    listing.root = path;
    listing.mode = mode;
    listing.options = choices_.listing;
    listing.pump = [this, run] { return Pump(run); };
    listing.report = &report;
    TextSettings text;
    text.indent_unit = IndentUnit;
    text.strip_extension = [this] { return ExtOut->Checked(); };
    text.decoder = decoder_.get();
    MemoArea area(lines);
    // The walk makes the lines on a thread of its own while this one takes
    // them into the text area: a listing costs the longer of the two.
    ceiling_reached = ListTextIntoFromThread(listing, text, area, ceiling).ceiling_reached;
  } else {
    ceiling_reached = ListFormInto(mode, path, ceiling, report, run);
  }
  // What this run left is the listing an OK of the options dialog makes anew.
  if (run == run_) listed_changes_ = lines.Changes();
  if (report.error != 0 && run == run_) {
    throw tk::Error(
        std::string("The listing was stopped because no file descriptor was left to open the next folder (") +
        std::strerror(report.error) + ")");
  }
  if (ceiling_reached) {
    const int held = lines.LineCount();
    throw tk::Error("The listing was stopped because it grew too large: it holds " + std::to_string(held) +
                    (held == 1 ? " line" : " lines"));
  }
}

// The print form's run, its bytes cut into the text area's lines. The walk
// stays on this thread, the pump between its entries keeping the window
// answering also while a form holds its lines back (folder totals).
bool TForm1::ListFormInto(WalkMode mode, const std::string& path, const ListingCeiling& ceiling, WalkReport& report,
                          unsigned run) {
  const PrintOptions print = PrintOptionsFor(choices_, path, TabBtn->Checked(), SpinEdit1->Value(),
                                             mode == WalkMode::kFoldersOnly, ExtOut->Checked());
  MemoArea area(Memo1->Lines());
  GatedArea gated(area, ceiling);
  // Once a newer run has the text area, nothing of this one goes into it:
  // a stopped form still writes its end.
  const auto line = [this, run, &gated](std::string_view l) {
    if (run == run_) gated.Append(l);
  };
  std::string partial;  // a line whose end has not come yet
  FormBuffer buffer(
      [&](std::string_view bytes) {
        for (std::size_t eol; (eol = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(eol + 1)) {
          if (partial.empty()) {
            line(bytes.substr(0, eol));
          } else {
            partial.append(bytes.substr(0, eol));
            line(partial);
            partial.clear();
          }
        }
        partial.append(bytes);
        // Folder totals hand on a whole folder's lines at once.
        Pump(run);
      },
      4096);
  ListingRun listing;
  listing.root = path;
  listing.mode = mode;
  listing.options = choices_.listing;
  listing.pump = [this, run, &buffer, &gated] {
    buffer.Flush();
    return Pump(run) && !gated.Reached();
  };
  listing.report = &report;
  ListInForm(listing, print, decoder_.get(), buffer, line);
  if (!partial.empty()) line(partial);
  return gated.Reached();
}

bool TForm1::Pump(unsigned run) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_events_ >= event_slice_ || Memo1->Lines().PendingBytes() >= pass_batch_bytes_) {
    App().ProcessMessages();
    KeepBusyCursor();
    last_events_ = std::chrono::steady_clock::now();
  }
  // A newer run has replaced this one's listing, or the window is closing.
  return run == run_ && !App().Terminated();
}

void TForm1::Button2Click() {
  if (!SaveDialog1->Execute()) return;
  SaveTo(SaveDialog1->FileName());
}

struct TForm1::BackgroundSave {
  std::unique_ptr<PendingSave> save;
  std::unique_ptr<tk::WritableWatch> watch;
};

namespace {

// The text area's text in the file's form, a piece of lines at a time: a
// long listing is never copied whole beside the widget's own text (only
// the rest of one that a FIFO did not take at once is).
class TextAreaText : public SaveText {
 public:
  explicit TextAreaText(tk::LineModel& lines) : lines_(lines) {}
  std::size_t Size() const override {
    std::size_t size = 0;
    lines_.ReadText([&](char* text, std::size_t n) {
      const FileForm form = ToFileForm(text, n);
      size += form.content.size() + form.tail.size();
    });
    return size;
  }
  void ForEachPiece(const std::function<bool(std::string_view piece)>& take) const override {
    bool more = true;
    lines_.ReadText([&](char* text, std::size_t n) {
      if (!more) return;
      const FileForm form = ToFileForm(text, n);
      more = take(form.content) && take(form.tail);
    });
  }

 private:
  tk::LineModel& lines_;
};

}  // namespace

void TForm1::SaveTo(const std::string& path) {
  const auto still_writing = [&] {
    return tk::Error("\"" + path + "\" was not saved: the listing is still being written to \"" +
                     background_save_->save->Path() + "\"");
  };
  // One writer at a time for targets that take their time: two would mix
  // their bytes in one FIFO. Files are written at once, so they can go.
  if (Saving() && IsStreamTarget(path)) throw still_writing();
  std::unique_ptr<PendingSave> pending;
  const WriteResult result = StartFileSave(path, TextAreaText(Memo1->Lines()), &pending);
  // Became a FIFO after the look above; dropping it closes it.
  if (pending && Saving()) throw still_writing();
  if (pending) {
    auto background = std::make_unique<BackgroundSave>();
    background->save = std::move(pending);
    background->watch =
        std::make_unique<tk::WritableWatch>(App(), background->save->Fd(), [this] { return ContinueBackgroundSave(); });
    background_save_ = std::move(background);
    return;
  }
  if (!result.ok) throw tk::Error(result.message);
}

std::optional<tk::TextPrinter::Job> TForm1::PrintJob() {
  // A million lines take a good part of a second to read: the text is
  // read a piece of lines at a time, with events handled in between, as a
  // listing is made. A listing started meanwhile, a close, or a print
  // asked for again ends this one; a text typed into meanwhile is read anew.
  if (printer_.Busy() || reading_for_print_) return std::nullopt;
  reading_for_print_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reading_for_print_};
  const unsigned run = run_;
  tk::TextPrinter::Job job;
  last_events_ = std::chrono::steady_clock::now();
  const bool read = Memo1->Lines().ReadTextInSteps(
      [&](char* text, std::size_t size) {
        const FileForm form = ToFileForm(text, size);
        job.text.append(form.content).append(form.tail);
      },
      [&] { job.text.clear(); }, [this, run] { return Pump(run); });
  if (!read) return std::nullopt;
  job.tab_columns = tk::TabColumns(Memo1->View());
  return job;
}

void TForm1::PrintLines() {
  if (auto job = PrintJob()) printer_.Print(GTK_WINDOW(Window()), std::move(*job));
}

void TForm1::ExportLines(const std::string& path) {
  if (auto job = PrintJob()) printer_.Export(GTK_WINDOW(Window()), std::move(*job), path);
}

bool TForm1::Saving() const { return background_save_ && background_save_->save; }

bool TForm1::ContinueBackgroundSave() {
  if (background_save_->save->Continue() == PendingSave::Step::kWaiting) return true;
  const WriteResult result = background_save_->save->Result();
  background_save_->save.reset();
  // The watch is calling: it goes later, from the main loop, and so does
  // the report of a failure (outside any handler).
  App().RunLater([this, done = background_save_.get(), result] {
    if (background_save_.get() == done) background_save_.reset();
    if (!result.ok) throw tk::Error(result.message);
  });
  return false;
}

}  // namespace verlamo
