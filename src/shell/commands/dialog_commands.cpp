// Native file and folder pickers.
#include "platform/dialogs.h"
#include "records/dialog_records.h"
#include "shell/command.h"

namespace kv::shell {

namespace {

// Runs `flow` against the application's dialog service (the GTK choosers unless one is attached).
template <class Flow>
Reply with_dialogs(App& app, Flow flow) {
  std::unique_ptr<platform::DialogService> gtk;
  platform::DialogService* service = app.dialogs;
  if (!service) {
    gtk = platform::make_gtk_dialog_service(app.run_on_main);
    service = gtk.get();
  }
  KV_TRY(auto path, flow(*service));
  return ok(path);
}

}  // namespace

void add_dialog_commands(std::vector<Command>& t) {
  t.push_back({"open_file_dialog", Kind::Async, [](const Args&, App& app) -> Reply {
                 return with_dialogs(app, [](platform::DialogService& s) { return platform::open_csv_file_dialog(s); });
               }});
  t.push_back({"open_excel_file_dialog", Kind::Async, [](const Args&, App& app) -> Reply {
                 return with_dialogs(app, [](platform::DialogService& s) { return platform::open_excel_file_dialog(s); });
               }});
  t.push_back({"select_folder_dialog", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto default_path, a.opt_text("defaultPath"));
                 return with_dialogs(app, [&](platform::DialogService& s) {
                   return platform::select_folder_dialog(s, std::move(default_path));
                 });
               }});
  t.push_back({"save_file_dialog", Kind::Async, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto default_path, a.opt_text("defaultPath"));
                 KV_TRY(auto filters, a.optional<std::vector<records::FileFilter>>("filters"));
                 return with_dialogs(app, [&](platform::DialogService& s) {
                   return platform::save_file_dialog(s, std::move(default_path), std::move(filters));
                 });
               }});
}

}  // namespace kv::shell
