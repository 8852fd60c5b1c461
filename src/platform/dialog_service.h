// The native file and folder pickers as a small service: a request (file-type filters, starting
// folder, proposed file name) is shown as one of three dialogs and answered once through a
// callback with the chosen path or nothing. `show` may be called from any thread; the real
// service shows the dialog on the main thread and calls back there.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/dialog_records.h"

namespace kv::platform {

enum class DialogKind { PickFile, PickFolder, SaveFile };

struct DialogRequest {
  std::vector<records::FileFilter> filters;  // shown in this order
  std::optional<std::string> starting_folder;
  std::optional<std::string> initial_name;
  std::string title;  // the window title; `dialog_title` makes it
};

// A dialog's window title: the program's name and the action, such as "Select Folder".
std::string dialog_title(std::string_view action);

// Called exactly once with the chosen path, or with nothing when the user cancels. When the
// service drops the callback without calling it, the waiting side learns that no answer will come.
using DialogDone = std::function<void(std::optional<std::string>)>;

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Fails (without calling `done`) when no dialog can be shown at all, for example without a window.
  virtual std::expected<void, std::string> show(DialogKind kind, DialogRequest request, DialogDone done) = 0;
};

// Why a dialog cannot be shown where no window is open (the headless harness).
inline constexpr std::string_view kNoWindowForDialog = "no program window is open to show the dialog";

// The service where no window is open: every `show` fails.
class NoWindowDialogs final : public DialogService {
 public:
  std::expected<void, std::string> show(DialogKind, DialogRequest, DialogDone) override {
    return std::unexpected(std::string(kNoWindowForDialog));
  }
};

// The GTK service (in kv_window, which only the window program links): posts each dialog to the
// main thread through `run_on_main`. With an empty `run_on_main` every `show` fails.
std::unique_ptr<DialogService> make_gtk_dialog_service(std::function<void(std::function<void()>)> run_on_main);

}  // namespace kv::platform
