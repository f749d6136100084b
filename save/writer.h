#pragma once
// Writing the listing to a file.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace verlamo {

struct WriteResult {
  bool ok = true;
  /// The failure's message, ready to be shown; empty when ok.
  std::string message;
};

/// Writes `content` and then `tail` to the file at `path`, locked against
/// other writers. Never destroys the old content on a foreseeable failure
/// (no space, quota, locked by another process).
WriteResult WriteFileContent(const std::string& path, std::string_view content, std::string_view tail = {});

namespace writer_sys {
struct SysCalls;
}

/// The rest of a save to a target that stopped taking bytes (a FIFO whose
/// reader is slow, a device): its descriptor is non-blocking, and the
/// caller continues the save each time the descriptor can be written.
/// Destroying it before it is done closes the target, cutting the save
/// short.
class PendingSave {
 public:
  PendingSave(const writer_sys::SysCalls& sys, std::string path, int fd, std::string rest);
  ~PendingSave();
  PendingSave(const PendingSave&) = delete;
  PendingSave& operator=(const PendingSave&) = delete;

  /// The descriptor to wait on (for writing) while Continue() says kWaiting.
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  /// Bytes still to go.
  std::size_t Left() const { return rest_.size() - written_; }

  enum class Step { kWaiting, kDone };
  /// Writes what the target takes now. kDone once every byte is out and the
  /// target is closed, or the save failed; Result() then tells which.
  Step Continue();
  const WriteResult& Result() const { return result_; }

 private:
  const writer_sys::SysCalls& sys_;
  std::string path_;
  int fd_;
  std::string rest_;
  std::size_t written_ = 0;
  WriteResult result_;
};

/// WriteFileContent for a caller that must not wait: a regular file (or a
/// new one) is written whole before it returns, exactly as there. Any other
/// target (a FIFO, a character device) is opened write-only and
/// non-blocking, so a FIFO without a reader fails at once (ENXIO); what it
/// does not take at once is copied into `*pending`, set on return, for the
/// caller to continue. `*pending` stays empty when the save is over.
WriteResult StartFileSave(const std::string& path, std::string_view content, std::string_view tail,
                          std::unique_ptr<PendingSave>* pending);

/// A text to save that is handed out in pieces, so that it never lies
/// whole in one more buffer: Size() bytes in all, given to `take` in order
/// by ForEachPiece until `take` returns false. Both give the same text
/// each time they are called.
class SaveText {
 public:
  virtual ~SaveText() = default;
  virtual std::size_t Size() const = 0;
  virtual void ForEachPiece(const std::function<bool(std::string_view piece)>& take) const = 0;
};

/// StartFileSave for a text in pieces; only what a FIFO or device does not
/// take at once is copied.
WriteResult StartFileSave(const std::string& path, const SaveText& text, std::unique_ptr<PendingSave>* pending);

/// True when `path` names an existing target that is neither a regular file
/// nor a folder (links followed): one whose save may have to wait.
bool IsStreamTarget(const std::string& path);

}  // namespace verlamo
