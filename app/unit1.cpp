#include "app/unit1.h"

#include <gdk/gdkkeysyms.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "listing/ceiling.h"
#include "listing/count_str.h"
#include "listing/listing_run.h"
#include "listing/listing_thread.h"
#include "listing/name_decoder.h"
#include "listing/physical_path.h"
#include "listing/run_rules.h"
#include "save/file_form.h"
#include "save/writer.h"
#include "toolkit/fd_watch.h"
#include "toolkit/stepped_edit.h"

namespace verlamo {
namespace {

// The lines gathered since the last pass go into the widget at the start of
// the next one, at some 20 ns a byte on 2 cores. Lines that come faster
// than usual (the walk makes them on a thread of its own) take their pass
// early, before that costs more than a few milliseconds: at twice this
// size a 5 ms timer waited up to 29 ms, at this size 20.
constexpr std::size_t kPassBatchBytes = 128 << 10;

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
}

TForm1::~TForm1() = default;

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
  if (key.shift) return false;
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

void TForm1::ListTree(WalkMode mode, const std::string& path) {
  const unsigned run = run_;
  ListingRun listing;
  listing.root = path;
  listing.mode = mode;
  listing.options = listing_options_;
  listing.pump = [this, run] { return Pump(run); };
  TextSettings text;
  text.indent_unit = IndentUnit;
  text.strip_extension = [this] { return ExtOut->Checked(); };
  text.decoder = decoder_.get();
  tk::LineModel& lines = Memo1->Lines();
  MemoArea area(lines);
  // Worked out now, with the old listing gone, from what the machine has.
  const ListingCeiling ceiling =
      CeilingFor(CurrentMemoryState(), ListingMemoryCapSetting());
  WalkReport report;
  listing.report = &report;
  // The walk makes the lines on a thread of its own while this one takes
  // them into the text area: a listing costs the longer of the two.
  const bool ceiling_reached = ListTextIntoFromThread(listing, text, area, ceiling).ceiling_reached;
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

bool TForm1::Pump(unsigned run) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_events_ >= event_slice_ || Memo1->Lines().PendingBytes() >= kPassBatchBytes) {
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
