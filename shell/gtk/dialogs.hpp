#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace isoquad::shell::gtk {

enum class DialogKind { Open, Save };
enum class PickTarget { File, Folder };
enum class PickCount { One, Many };

struct FileFilter {
  std::string name;
  /// Extensions without the dot ("isoquad").
  std::vector<std::string> extensions;
};

struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  PickTarget target = PickTarget::File;
  PickCount count = PickCount::One;
  std::string title;
  /// A folder to start in, or for a save dialog a suggested file (folder and name).
  std::string default_path;
  std::vector<FileFilter> filters;
};

/// The picked paths, or nothing when the user cancelled.
using DialogAnswer = std::optional<std::vector<std::filesystem::path>>;
using DialogCallback = std::function<void(DialogAnswer)>;

/// Asks the user for files. Answers once, later, on the main loop.
class DialogAnswerer {
public:
  virtual ~DialogAnswerer() = default;
  virtual void ask(const DialogRequest &request, DialogCallback callback) = 0;
};

/// The real GTK file chooser, modal on `parent`.
std::unique_ptr<DialogAnswerer> make_gtk_dialogs(GtkWindow *parent);

/// Answers from a file instead of asking: line i of the file answers the i-th dialog of the run; an
/// empty line cancels, a line with several paths separated by tabs picks them all, a missing line
/// cancels. Used by the end-to-end tests through ISOQUAD_TEST_DIALOG_ANSWERS.
std::unique_ptr<DialogAnswerer> make_scripted_dialogs(std::filesystem::path answers_file);

/// Shows a message box with an OK button; `done` runs when it is dismissed.
void show_message_box(GtkWindow *parent, const std::string &title, const std::string &message,
                      std::function<void()> done);

} // namespace isoquad::shell::gtk
