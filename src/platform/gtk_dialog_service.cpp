// GTK native file choosers behind the dialog service. Everything that touches GTK runs on the
// main thread inside the closure posted through `run_on_main`.
#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "platform/dialog_service.h"

namespace kv::platform {

namespace {

// "csv" → "*.[cC][sS][vV]": the pickers match names case-insensitively, as users expect of
// file types; "*" stays the match-everything pattern.
std::string pattern_for(const std::string& ext) {
  if (ext == "*" || ext.empty()) return "*";
  std::string p = "*.";
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      p += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

struct Pending {
  DialogDone done;
  GtkFileChooserNative* dialog;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
      path = std::string(name);
      g_free(name);
    }
  }
  g_signal_handlers_disconnect_by_data(native, data);
  DialogDone done = std::move(pending->done);
  g_object_unref(pending->dialog);
  done(std::move(path));
}

void show_on_main(DialogKind kind, const DialogRequest& request, DialogDone done) {
  GtkFileChooserAction action = kind == DialogKind::PickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                : kind == DialogKind::SaveFile ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                                             nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, pattern_for(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (request.starting_folder) gtk_file_chooser_set_current_folder(chooser, request.starting_folder->c_str());
  if (request.initial_name) gtk_file_chooser_set_current_name(chooser, request.initial_name->c_str());
  if (kind == DialogKind::SaveFile) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  auto* pending = new Pending{std::move(done), dialog};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

class GtkDialogService final : public DialogService {
 public:
  explicit GtkDialogService(std::function<void(std::function<void()>)> run_on_main)
      : run_on_main_(std::move(run_on_main)) {}

  std::expected<void, std::string> show(DialogKind kind, DialogRequest request, DialogDone done) override {
    if (!run_on_main_) return std::unexpected(std::string(kNoWindowForDialog));
    // When the main loop ends before running the closure, the closure and with it `done` are
    // dropped, which tells the waiting side that no answer will come.
    auto shared_done = std::make_shared<DialogDone>(std::move(done));
    run_on_main_([kind, request = std::move(request), shared_done]() mutable {
      show_on_main(kind, request, std::move(*shared_done));
    });
    return {};
  }

 private:
  std::function<void(std::function<void()>)> run_on_main_;
};

}  // namespace

std::unique_ptr<DialogService> make_gtk_dialog_service(std::function<void(std::function<void()>)> run_on_main) {
  return std::make_unique<GtkDialogService>(std::move(run_on_main));
}

}  // namespace kv::platform
