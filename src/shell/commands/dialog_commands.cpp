// Native file and folder pickers.
#include "platform/dialogs.h"
#include "records/dialog_records.h"
#include "shell/command.h"

namespace kv::shell {

namespace {

// Runs `flow` against the application's dialog service; without one (no window) the flow fails.
template <class Flow>
platform::DialogAnswer with_dialogs(App& app, Flow flow) {
  // Lives on this function's stack, so `flow` must finish with the service before it returns and
  // must not keep a reference to it.
  platform::NoWindowDialogs none;
  return flow(app.dialogs ? *app.dialogs : none);
}

struct FolderArgs {
  std::optional<std::string> default_path;
  static constexpr auto fields = std::make_tuple(arg("defaultPath", &FolderArgs::default_path));
};

struct SaveArgs {
  // Leaving out `filters` is distinct from sending an empty list, and both forms reach
  // `save_file_dialog` as they were sent.
  std::optional<std::string> default_path;
  std::optional<std::vector<records::FileFilter>> filters;
  static constexpr auto fields =
      std::make_tuple(arg("defaultPath", &SaveArgs::default_path), arg("filters", &SaveArgs::filters));
};

using Chosen = Answer<std::optional<std::string>>;

}  // namespace

// The pickers run as tasks, so the main thread is not held by a command while the user chooses. In
// their answer an empty optional is a success without a path, while a failure carries a text.
void add_dialog_commands(std::vector<Command>& t) {
  t.push_back(typed("open_file_dialog", Kind::Async, [](const NoArgs&, App& app) -> Chosen {
    return with_dialogs(app, [](platform::DialogService& s) { return platform::open_csv_file_dialog(s); });
  }));
  t.push_back(typed("open_excel_file_dialog", Kind::Async, [](const NoArgs&, App& app) -> Chosen {
    return with_dialogs(app, [](platform::DialogService& s) { return platform::open_excel_file_dialog(s); });
  }));
  t.push_back(typed("select_folder_dialog", Kind::Async, [](const FolderArgs& a, App& app) -> Chosen {
    // Capturing `a` by reference is enough because `with_dialogs` calls the lambda before it
    // returns; a flow kept for later would need its own copy.
    return with_dialogs(app,
                        [&](platform::DialogService& s) { return platform::select_folder_dialog(s, a.default_path); });
  }));
  t.push_back(typed("save_file_dialog", Kind::Async, [](const SaveArgs& a, App& app) -> Chosen {
    return with_dialogs(
        app, [&](platform::DialogService& s) { return platform::save_file_dialog(s, a.default_path, a.filters); });
  }));
}

}  // namespace kv::shell
