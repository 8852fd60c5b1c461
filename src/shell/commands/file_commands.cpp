// Plain file commands and the debug commands.
#include "files/plain_files.h"
#include "shell/command.h"

namespace kv::shell {

namespace {

Reply null_or_error(const files::Result& r) {
  if (!r) return std::unexpected(r.error());
  return ok_null();
}

}  // namespace

void add_file_commands(std::vector<Command>& t) {
  t.push_back({"append_text_file", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto content, a.text("content"));
                 return null_or_error(files::append_text_file(path, content));
               }});
  t.push_back({"write_text_file", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto content, a.text("content"));
                 return null_or_error(files::write_text_file(path, content));
               }});
  t.push_back({"write_binary_file", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto data, a.text("dataBase64"));
                 return null_or_error(files::write_binary_file(path, data));
               }});
  t.push_back({"read_text_file", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto text, files::read_text_file(path));
                 return ok(text);
               }});
  t.push_back({"list_directory", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto dir, a.text("dirPath"));
                 KV_TRY(auto ext, a.opt_text("extension"));
                 KV_TRY(auto entries, files::list_directory(dir, ext));
                 return ok(entries);
               }});
  t.push_back({"debug_file_access", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 return std::unexpected(std::string("Debug commands are disabled in release builds."));
               }});
  t.push_back({"debug_delimiter_detection", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 return std::unexpected(std::string("Debug commands are disabled in release builds."));
               }});
}

}  // namespace kv::shell
