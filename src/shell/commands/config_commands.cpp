// Configuration-file commands: reading and saving "config.json", opening it and its folder.
#include "shell/command.h"
#include "records/dialog_records.h"
#include "records/app_config.h"

namespace kv::shell {

void add_config_commands(std::vector<Command>& t) {
  t.push_back({"load_config", Kind::Sync, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"save_config", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto config, a.required<records::AppConfig>("config"));
                 (void)config;
                 return not_built(a);
               }});
  t.push_back({"get_config_path", Kind::Sync, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"open_config_file", Kind::Sync, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"open_config_folder", Kind::Sync, [](const Args& a, App&) -> Reply { return not_built(a); }});
  t.push_back({"open_in_file_manager", Kind::Sync, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("path"));
                 (void)path;
                 return not_built(a);
               }});
}

}  // namespace kv::shell
