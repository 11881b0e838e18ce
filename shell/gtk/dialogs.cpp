/*
 * Answers file questions either with native GTK choosers or from the lines of a text file, and
 * shows message boxes. Asking and showing return at once; the result comes later from the main
 * loop through a callback. Each pending callback lives in a heap object passed as signal or idle
 * data, and the handler that fires takes it over and frees it. A cancelled dialog answers with
 * nullopt, an accepted one with a list of paths.
 */
#include "shell/gtk/dialogs.hpp"

#include <fstream>
#include <sstream>

namespace isoquad::shell::gtk {

namespace {

struct PendingDialog {
  DialogCallback callback;
};

// Drops the reference that ask left open, since a native chooser is no widget that a parent would
// destroy. The dialog is released before the callback runs, so the callback may ask the next
// question.
void on_chooser_response(GtkNativeDialog *dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog *>(data));
  DialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::filesystem::path> paths;
    GSList *files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList *node = files; node != nullptr; node = node->next) {
      // The path is null for a file that has no local one; such a file is left out, so an accepted
      // answer can still be an empty list.
      if (gchar *path = g_file_get_path(G_FILE(node->data))) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    answer = std::move(paths);
  }
  g_object_unref(dialog);
  pending->callback(std::move(answer));
}

class GtkDialogs final : public DialogAnswerer {
public:
  explicit GtkDialogs(GtkWindow *parent) : m_parent(parent) {}

  void ask(const DialogRequest &request, DialogCallback callback) override {
    const bool save = request.kind == DialogKind::Save;
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.target == PickTarget::Folder
                                      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = !request.title.empty() ? request.title : save ? "Save" : "Open";
    GtkFileChooserNative *dialog =
        gtk_file_chooser_native_new(title.c_str(), m_parent, action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, !save && request.count == PickCount::Many);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    }
    if (!request.default_path.empty()) {
      const std::filesystem::path suggested(request.default_path);
      std::error_code error;
      // An existing folder is opened as it is. Otherwise the path is split: /home/a/map.txt opens
      // /home/a if that exists, and a save dialog also proposes map.txt. The error_code overloads
      // keep an unreadable path from throwing.
      if (std::filesystem::is_directory(suggested, error)) {
        gtk_file_chooser_set_current_folder(chooser, suggested.c_str());
      } else {
        if (suggested.has_parent_path() && std::filesystem::is_directory(suggested.parent_path(), error)) {
          gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
        }
        if (save) {
          gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
        }
      }
    }
    for (const FileFilter &filter : request.filters) {
      GtkFileFilter *gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const std::string &extension : filter.extensions) {
        // "png" becomes "*.png", while "*" stays bare, as "*.*" would hide names without a dot.
        const std::string pattern = extension == "*" ? "*" : "*." + extension;
        gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response),
                     new PendingDialog{std::move(callback)});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

private:
  // Borrowed without a reference, so the window must still exist at each ask.
  GtkWindow *m_parent;
};

class ScriptedDialogs final : public DialogAnswerer {
public:
  explicit ScriptedDialogs(std::filesystem::path answers_file) : m_answers_file(std::move(answers_file)) {}

  void ask(const DialogRequest &, DialogCallback callback) override {
    // The line is picked now and not at delivery, so it must be in the file before the question is
    // asked. The count moves on even when the line is missing.
    DialogAnswer answer = answer_number(m_asked++);
    // Like the real dialog, the answer arrives later from the main loop.
    auto *pending = new std::pair<DialogCallback, DialogAnswer>(std::move(callback), std::move(answer));
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<DialogCallback, DialogAnswer>> owned(
              static_cast<std::pair<DialogCallback, DialogAnswer> *>(data));
          owned->first(std::move(owned->second));
          return G_SOURCE_REMOVE;
        },
        pending);
  }

private:
  DialogAnswer answer_number(std::size_t number) const {
    // Read afresh each time, so a test can append the next answer while the application runs.
    std::ifstream file(m_answers_file);
    std::string line;
    for (std::size_t index = 0; std::getline(file, line); ++index) {
      if (index != number) {
        continue;
      }
      // An empty line stands for a cancelled dialog and holds its place, so that later lines keep
      // their number.
      if (line.empty()) {
        return std::nullopt;
      }
      std::vector<std::filesystem::path> paths;
      std::istringstream fields(line);
      // Tabs separate several paths, so "a", a tab and "b" on one line answer with two.
      for (std::string field; std::getline(fields, field, '\t');) {
        paths.emplace_back(field);
      }
      return paths;
    }
    return std::nullopt;
  }

  std::filesystem::path m_answers_file;
  std::size_t m_asked = 0;
};

} // namespace

std::unique_ptr<DialogAnswerer> make_gtk_dialogs(GtkWindow *parent) {
  return std::make_unique<GtkDialogs>(parent);
}

std::unique_ptr<DialogAnswerer> make_scripted_dialogs(std::filesystem::path answers_file) {
  return std::make_unique<ScriptedDialogs>(std::move(answers_file));
}

void show_message_box(GtkWindow *parent, const std::string &title, const std::string &message,
                      std::function<void()> done) {
  // The "%s" keeps percent signs in the message from being read as format codes.
  GtkWidget *dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The response code is ignored: closing the window counts like OK, and both destroy the box and
  // then call done, which must therefore hold a function.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog *self, gint, gpointer data) {
                     std::unique_ptr<std::function<void()>> callback(
                         static_cast<std::function<void()> *>(data));
                     gtk_widget_destroy(GTK_WIDGET(self));
                     (*callback)();
                   }),
                   new std::function<void()>(std::move(done)));
  gtk_widget_show(dialog);
}

} // namespace isoquad::shell::gtk
