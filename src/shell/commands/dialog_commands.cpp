// Native file and folder pickers.
#include "shell/command.h"
#include "records/dialog_records.h"

namespace kv::shell {

void add_dialog_commands(std::vector<Command>& t) {
  t.push_back({"open_file_dialog", Kind::Async, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"open_excel_file_dialog", Kind::Async, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"select_folder_dialog", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto default_path, a.opt_text("defaultPath"));
                 (void)default_path;
                 return not_built(a);
               }});
  t.push_back({"save_file_dialog", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto default_path, a.opt_text("defaultPath"));
                 KV_TRY(auto filters, a.optional<std::vector<records::FileFilter>>("filters"));
                 (void)default_path;
                 (void)filters;
                 return not_built(a);
               }});
}

}  // namespace kv::shell
