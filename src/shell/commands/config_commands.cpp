// Configuration-file commands: reading and saving "config.json", opening it and its folder.
#include "files/config_file.h"
#include "files/path_text.h"
#include "platform/desktop_open.h"
#include "records/app_config.h"
#include "shell/command.h"
#include "shell/load_config.h"

namespace kv::shell {

namespace {

files::ConfigFolders folders_of(const App& app) { return {app.paths.resources, app.paths.roaming}; }

platform::ProcessSpawner& spawner_of(App& app) { return app.spawner ? *app.spawner : platform::system_spawner(); }

Reply null_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return ok_null();
}

}  // namespace

std::expected<records::AppConfig, std::string> load_config(const App& app) { return files::load_app_config(folders_of(app)); }

void add_config_commands(std::vector<Command>& t) {
  t.push_back({"load_config", Kind::Sync, [](const Args&, App& app) -> Reply {
                 KV_TRY(auto config, load_config(app));
                 return records::serialize_app_config(config);
               }});
  t.push_back({"save_config", Kind::Sync, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto config, a.required<records::AppConfig>("config"));
                 return null_or_error(files::save_app_config(folders_of(app), config));
               }});
  t.push_back({"get_config_path", Kind::Sync, [](const Args&, App& app) -> Reply {
                 KV_TRY(auto file, files::user_config_file(folders_of(app)));
                 return ok(files::path_text(file));
               }});
  t.push_back({"open_config_file", Kind::Sync, [](const Args&, App& app) -> Reply {
                 return null_or_error(platform::open_config_file(folders_of(app), spawner_of(app)));
               }});
  t.push_back({"open_config_folder", Kind::Sync, [](const Args&, App& app) -> Reply {
                 return null_or_error(platform::open_config_folder(folders_of(app), spawner_of(app)));
               }});
  t.push_back({"open_in_file_manager", Kind::Sync, [](const Args& a, App& app) -> Reply {
                 KV_TRY(auto path, a.text("path"));
                 return null_or_error(platform::open_in_file_manager(path, spawner_of(app)));
               }});
}

}  // namespace kv::shell
