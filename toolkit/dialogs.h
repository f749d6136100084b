#pragma once
// The folder chooser and the save dialog. Each opening builds the toolkit's
// file chooser anew; the component keeps the last choice for the next one.

#include <functional>
#include <string>

#include "toolkit/form.h"

namespace tk {

/// Turns a chosen path into the one delivered (link resolution).
using PathResolver = std::function<std::string(const std::string&)>;

class SelectDirectoryDialog : public Component {
 public:
  SelectDirectoryDialog(Form& owner, const ComponentDescription& d);
  /// Opens the dialog and waits; true when a folder was chosen.
  bool Execute();
  /// The last chosen folder, as delivered (raw bytes of the file system).
  const std::string& FileName() const { return file_name_; }
  /// As if `path` (resolved already) had been chosen: the next opening
  /// starts there.
  void SetFileName(std::string path) { file_name_ = std::move(path); }
  void SetPathResolver(PathResolver r) { resolve_ = std::move(r); }

 private:
  std::string title_;
  std::string file_name_;
  PathResolver resolve_;
};

class SaveDialog : public Component {
 public:
  SaveDialog(Form& owner, const ComponentDescription& d);
  /// Opens the dialog and waits; true when a file was confirmed.
  bool Execute();
  const std::string& FileName() const { return file_name_; }
  const std::string& InitialDir() const { return initial_dir_; }
  void SetPathResolver(PathResolver r) { resolve_ = std::move(r); }

 private:
  std::string title_;
  std::string file_name_;
  std::string initial_dir_;
  PathResolver resolve_;
};

}  // namespace tk
