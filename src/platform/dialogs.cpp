/*
 * Turns the callback style of DialogService into a blocking call. Each picker fills a
 * DialogRequest and hands it to show_and_wait, which blocks on a future until the callback
 * delivers a path or is dropped. Calls share no state, as each creates its own promise.
 */
#include "platform/dialogs.h"

#include <future>
#include <memory>

#include "core/utf8.h"
#include "files/path_text.h"

namespace kv::platform {

namespace {

DialogAnswer show_and_wait(DialogService& service, DialogKind kind, DialogRequest request, const char* failure) {
  // The callback holds the only sending end: when it is dropped unsent, the promise breaks and
  // the wait below ends with the failure text instead of hanging.
  auto sender = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = sender->get_future();
  DialogDone done = [sender](std::optional<std::string> path) mutable {
    // A repeated call of this callback finds the sender gone and does nothing; a second set_value
    // would throw.
    if (!sender) return;
    sender->set_value(std::move(path));
    sender.reset();
  };
  auto shown = service.show(kind, std::move(request), std::move(done));
  // Gives up this function's own share of the promise. If it were kept, a dropped callback would
  // not break the promise and get() would block forever.
  sender.reset();
  // Checked before waiting, so the service's reason is kept: "Failed to receive file dialog
  // result: no program window is open to show the dialog".
  if (!shown) return std::unexpected(std::string(failure) + ": " + shown.error());
  std::optional<std::string> path;
  try {
    path = answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(failure));
  }
  // Cancelling is a success that holds no path, distinct from the errors above.
  if (path) return std::optional<std::string>(utf8::lossy(*path));
  return std::optional<std::string>();
}

}  // namespace

std::string dialog_title(std::string_view action) { return "Kestrow Vantel Tabulo - " + std::string(action); }

DialogAnswer open_csv_file_dialog(DialogService& service) {
  DialogRequest r;
  r.filters = {{"CSV Files", {"csv"}}, {"All Files", {"*"}}};
  r.title = dialog_title("Open CSV File");
  return show_and_wait(service, DialogKind::PickFile, std::move(r), kFileDialogFailure);
}

DialogAnswer open_excel_file_dialog(DialogService& service) {
  DialogRequest r;
  r.filters = {{"Excel Files", {"xlsx", "xls"}}, {"All Files", {"*"}}};
  r.title = dialog_title("Open Excel File");
  return show_and_wait(service, DialogKind::PickFile, std::move(r), kFileDialogFailure);
}

DialogAnswer select_folder_dialog(DialogService& service, std::optional<std::string> default_path) {
  DialogRequest r;
  r.starting_folder = std::move(default_path);
  r.title = dialog_title("Select Folder");
  return show_and_wait(service, DialogKind::PickFolder, std::move(r), kFolderDialogFailure);
}

DialogAnswer save_file_dialog(DialogService& service, std::optional<std::string> default_path,
                              std::optional<std::vector<records::FileFilter>> filters) {
  DialogRequest r;
  // Here default_path is the proposed file name, whereas select_folder_dialog uses it as the
  // starting folder.
  r.initial_name = std::move(default_path);
  r.title = dialog_title("Save File");
  if (filters) r.filters = std::move(*filters);
  return show_and_wait(service, DialogKind::SaveFile, std::move(r), kFileDialogFailure);
}

}  // namespace kv::platform
