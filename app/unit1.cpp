#include "app/unit1.h"

#include "listing/count_str.h"
#include "listing/name_decoder.h"
#include "listing/physical_path.h"
#include "listing/walk.h"
#include "save/writer.h"

namespace verlamo {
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
}

TForm1::~TForm1() = default;

void TForm1::Button1Click() {
  if (!SelectDirectoryDialog1->Execute()) return;
  RunListing(SelectDirectoryDialog1->FileName());
}

void TForm1::RunListing(std::string path) {
  const unsigned run = ++run_;
  tk::LineModel& lines = Memo1->Lines();
  // A long old listing is cleared in steps with events in between; a newer
  // run or a close during it ends this one there.
  last_events_ = std::chrono::steady_clock::now();
  if (!lines.ClearInSteps([this, run] { return Pump(run); })) return;
  const int v = SpinEdit1->Value();
  IndentUnit = TabBtn->Checked() ? std::string("\t") : std::string(static_cast<std::size_t>(v) + 1, ' ');
  RootDir = decoder_ ? decoder_->Decode(path) : path;
  RootDepth = CountStr(RootDir, "/");
  lines.AppendLine(RootDir);
  last_events_ = {};  // the first entry already lets the window repaint and take input
  if (DirOnly->Checked())
    ListDirs(path);
  else
    ListAll(path);
}

void TForm1::ListDirs(const std::string& path) { Walk(WalkMode::kFoldersOnly, path); }

void TForm1::ListAll(const std::string& path) { Walk(WalkMode::kFilesAndFolders, path); }

void TForm1::Walk(WalkMode mode, const std::string& path) {
  const unsigned run = run_;
  tk::LineModel& lines = Memo1->Lines();
  WalkSettings settings;
  settings.root = path;
  settings.indent_unit = IndentUnit;
  settings.append_line = [&lines](std::string_view line) { lines.AppendLine(line); };
  settings.strip_extension = [this] { return ExtOut->Checked(); };
  settings.pump = [this, run] { return Pump(run); };
  settings.decoder = decoder_.get();
  verlamo::Walk(mode, settings);
}

bool TForm1::Pump(unsigned run) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_events_ >= event_slice_) {
    App().ProcessMessages();
    last_events_ = std::chrono::steady_clock::now();
  }
  // A newer run has replaced this one's listing, or the window is closing.
  return run == run_ && !App().Terminated();
}

void TForm1::Button2Click() {
  if (!SaveDialog1->Execute()) return;
  SaveTo(SaveDialog1->FileName());
}

void TForm1::SaveTo(const std::string& path) {
  WriteResult result;
  // Turned into the file's form where the widget's copy of the text lies:
  // a long listing is not copied once more.
  Memo1->Lines().ReadText([&](char* text, std::size_t size) {
    const std::size_t n = NormaliseLineEnds(text, size);
    const bool unterminated = n > 0 && text[n - 1] != '\n';
    result = WriteFileContent(path, {text, n}, unterminated ? "\n" : "");
  });
  if (!result.ok) throw tk::Error(result.message);
}

}  // namespace verlamo
