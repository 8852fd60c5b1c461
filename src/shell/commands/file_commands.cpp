// Plain file commands and the debug commands.
#include "shell/command.h"
#include "records/dialog_records.h"

namespace kv::shell {

void add_file_commands(std::vector<Command>& t) {
  t.push_back({"append_text_file", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto content, a.text("content"));
                 return not_built(a);
               }});
  t.push_back({"write_text_file", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto content, a.text("content"));
                 return not_built(a);
               }});
  t.push_back({"write_binary_file", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 KV_TRY(auto data, a.text("dataBase64"));
                 return not_built(a);
               }});
  t.push_back({"read_text_file", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto path, a.text("filePath"));
                 return not_built(a);
               }});
  t.push_back({"list_directory", Kind::Async, [](const Args& a, App&) -> Reply {
                 KV_TRY(auto dir, a.text("dirPath"));
                 KV_TRY(auto ext, a.opt_text("extension"));
                 return not_built(a);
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
