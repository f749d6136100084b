#include "app/window/form_copy.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "listing/forms/forms.h"
#include "listing/forms/listing_reader.h"
#include "save/file_form.h"

namespace verlamo {
namespace {

// The text is kept as it comes, then read twice in steps when the tree
// form needs the first pass for its "last" marks, else once.
class FormCopy : public tk::TextConversion {
 public:
  FormCopy(CopyForm form, std::string indent_unit)
      : form_kind_(form),
        unit_(std::move(indent_unit)),
        buffer_([this](std::string_view bytes) { out_->append(bytes); }) {}

  // Room for the whole text at once: a string that doubles as it grows
  // copies tens of megabytes within one step. Pages not written to cost
  // nothing, so room for names of three-byte characters is made.
  void Expect(std::size_t chars) override { Reserve(text_, 3 * chars + 64); }

  void Take(std::string_view piece) override { text_ += piece; }

  bool Make(std::string& out, int lines) override {
    out_ = &out;
    if (stage_ == Stage::kStart) Start(out);
    for (int i = 0; i < lines && stage_ != Stage::kDone; ++i) {
      std::string_view line;
      if (!NextLine(line)) {
        NextStage();
        continue;
      }
      if (stage_ == Stage::kMarks) marks_->Line(line);
      else reader_->Line(line);
    }
    buffer_.Flush();
    return stage_ == Stage::kDone;
  }

 private:
  enum class Stage { kStart, kMarks, kForm, kDone };

  void Start(std::string& out) {
    // The text area's line breaks as the file form has them: LF alone.
    const FileForm file = ToFileForm(text_.data(), text_.size());
    text_.resize(file.content.size());
    // Room for the result, as for the text: about what each form adds to a
    // line in a listing of some depth (each level of the tree form up to
    // eight bytes where the text had one tab); beyond it the string grows.
    const std::size_t lines = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) + 1;
    Reserve(out, text_.size() * (form_kind_ == CopyForm::kTree ? 4 : 2) + lines * 40 + 4096);
    const FormOptions options;
    switch (form_kind_) {
      case CopyForm::kTree:
        form_ = MakeTreeForm(options, buffer_);
        marks_ = std::make_unique<LastMarks>(unit_);
        break;
      case CopyForm::kMarkdown:
        form_ = MakeMarkdownForm(options, buffer_);
        break;
      case CopyForm::kHtml:
        form_ = MakeHtmlForm(options, buffer_);
        break;
      case CopyForm::kJson:
        form_ = MakeJsonForm(options, buffer_);
        break;
    }
    stage_ = marks_ ? Stage::kMarks : Stage::kForm;
    if (stage_ == Stage::kForm) reader_ = std::make_unique<ListingReader>(unit_, *form_, nullptr);
  }

  void NextStage() {
    if (stage_ == Stage::kMarks) {
      stage_ = Stage::kForm;
      pos_ = 0;
      reader_ = std::make_unique<ListingReader>(unit_, *form_, marks_.get());
      return;
    }
    reader_->End();
    stage_ = Stage::kDone;
    std::string().swap(text_);
  }

  // Room that cannot be had is left to the string's own growth.
  static void Reserve(std::string& s, std::size_t bytes) {
    try {
      s.reserve(bytes);
    } catch (const std::exception&) {
    }
  }

  // Every line ends with LF but perhaps the last.
  bool NextLine(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t lf = text_.find('\n', pos_);
    const std::size_t end = lf == std::string::npos ? text_.size() : lf;
    line = std::string_view(text_).substr(pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }

  const CopyForm form_kind_;
  const std::string unit_;
  std::string* out_ = nullptr;
  FormBuffer buffer_;
  std::string text_;
  std::size_t pos_ = 0;
  Stage stage_ = Stage::kStart;
  std::unique_ptr<EntrySink> form_;
  std::unique_ptr<LastMarks> marks_;
  std::unique_ptr<ListingReader> reader_;
};

}  // namespace

std::unique_ptr<tk::TextConversion> MakeFormCopy(CopyForm form, std::string indent_unit) {
  return std::make_unique<FormCopy>(form, std::move(indent_unit));
}

}  // namespace verlamo
