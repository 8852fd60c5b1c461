// The four picker flows of the page: build the request, show it through the dialog service and
// wait for its one answer. The waiting thread blocks on a one-shot channel (it must not be the
// main thread, which shows the dialog); several dialogs may be open at once, each with its own
// channel.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog_service.h"

namespace kv::platform {

// A chosen path, or nothing when the user cancelled; the error is the page's failure text.
using DialogAnswer = std::expected<std::optional<std::string>, std::string>;

DialogAnswer open_csv_file_dialog(DialogService& service);
DialogAnswer open_excel_file_dialog(DialogService& service);
DialogAnswer select_folder_dialog(DialogService& service, std::optional<std::string> default_path);
DialogAnswer save_file_dialog(DialogService& service, std::optional<std::string> default_path,
                              std::optional<std::vector<records::FileFilter>> filters);

inline constexpr const char* kFileDialogFailure = "Failed to receive file dialog result";
inline constexpr const char* kFolderDialogFailure = "Failed to receive folder dialog result";

}  // namespace kv::platform
