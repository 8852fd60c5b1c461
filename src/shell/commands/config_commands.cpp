// Configuration-file commands: reading and saving "config.json", opening it and its folder.
#include "files/config_file.h"
#include "files/path_text.h"
#include "platform/desktop_open.h"
#include "records/app_config.h"
#include "shell/command.h"
#include "shell/load_config.h"
#include "shell/services.h"

namespace kv::shell {

namespace {

// Filled by position, resources before roaming; both are paths, so swapping them would still
// compile.
files::ConfigFolders folders_of(const App& app) { return {app.paths.resources, app.paths.roaming}; }

// Turns a success without a value into `Null`, which the page receives as JSON null, and passes
// the error text on unchanged.
Answer<Null> null_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Null{};
}

struct SaveConfigArgs {
  records::AppConfig config;
  static constexpr auto fields = std::make_tuple(arg("config", &SaveConfigArgs::config));
};

struct OpenInFileManagerArgs {
  std::string path;
  static constexpr auto fields = std::make_tuple(arg("path", &OpenInFileManagerArgs::path));
};

}  // namespace

// Nothing is cached here: each call goes back to the files, so a configuration saved in between is
// seen by the next command that loads it.
std::expected<records::AppConfig, std::string> load_config(const App& app) {
  return files::load_app_config(folders_of(app), app.services.env);
}

// The loader reads the configuration when it is called, not when it is made. It keeps a reference
// to `app`, so it must not outlive it; the HTTP clients, by contrast, are obtained right here from
// the network service.
protect::ConfigLoader config_loader(const App& app) {
  return {[&app] { return load_config(app); }, net::service_http_clients(app.services.network)};
}

// The rows here are `Kind::Sync`: their handlers run at once on the main thread and hold it until
// they return, so slow work added here would delay it.
void add_config_commands(std::vector<Command>& t) {
  t.push_back(typed("load_config", Kind::Sync,
                    [](const NoArgs&, App& app) -> Answer<records::AppConfig> { return load_config(app); }));
  t.push_back(typed("save_config", Kind::Sync, [](const SaveConfigArgs& a, App& app) -> Answer<Null> {
    return null_or_error(files::save_app_config(folders_of(app), a.config, app.services.env));
  }));
  t.push_back(typed("get_config_path", Kind::Sync, [](const NoArgs&, App& app) -> Answer<std::string> {
    KV_TRY(auto file, files::user_config_file(folders_of(app)));
    return files::path_text(file);
  }));
  t.push_back(typed("open_config_file", Kind::Sync, [](const NoArgs&, App& app) -> Answer<Null> {
    return null_or_error(platform::open_config_file(folders_of(app), app.services.env, app.services.spawner));
  }));
  t.push_back(typed("open_config_folder", Kind::Sync, [](const NoArgs&, App& app) -> Answer<Null> {
    return null_or_error(platform::open_config_folder(folders_of(app), app.services.env, app.services.spawner));
  }));
  // The path comes from the page and is handed on as it arrived; this row neither checks nor
  // normalises it.
  t.push_back(typed("open_in_file_manager", Kind::Sync, [](const OpenInFileManagerArgs& a, App& app) -> Answer<Null> {
    return null_or_error(platform::open_in_file_manager(a.path, app.services.env, app.services.spawner));
  }));
}

}  // namespace kv::shell
