// Plain file commands and the debug commands.
#include "files/plain_files.h"
#include "shell/command.h"
#include "shell/services.h"

namespace kv::shell {

namespace {

// Takes the file layer's own result type; success becomes `Null`, written as JSON null, and the
// error text passes through unchanged.
Answer<Null> null_or_error(const files::Result& r) {
  if (!r) return std::unexpected(r.error());
  return Null{};
}

struct FileArgs {
  // The page calls this "filePath", not "path". The string in `arg` decides what is read, so
  // renaming the member alone leaves the page unaffected.
  std::string path;
  static constexpr auto fields = std::make_tuple(arg("filePath", &FileArgs::path));
};

struct TextArgs {
  std::string path;
  std::string content;
  static constexpr auto fields = std::make_tuple(arg("filePath", &TextArgs::path), arg("content", &TextArgs::content));
};

struct BinaryArgs {
  std::string path;
  // Still encoded text at this point: it goes to `write_binary_file` undecoded, so a decoding
  // error would come back as that call's error.
  std::string data_base64;
  static constexpr auto fields =
      std::make_tuple(arg("filePath", &BinaryArgs::path), arg("dataBase64", &BinaryArgs::data_base64));
};

struct ListArgs {
  std::string dir;
  // When left out it is passed on as empty, leaving the choice of what to list to
  // `list_directory`.
  std::optional<std::string> extension;
  static constexpr auto fields =
      std::make_tuple(arg("dirPath", &ListArgs::dir), arg("extension", &ListArgs::extension));
};

// Fails whatever the path is: neither argument is looked at, no file is touched, and no build
// setting is tested.
Answer<std::string> debug_disabled(const FileArgs&, App&) {
  return std::unexpected(std::string("Debug commands are disabled in release builds."));
}

}  // namespace

// The rows are `Kind::Async`, so slow disks or network folders hold up a task instead of the main
// thread. Order between two requests is not arranged here, so a page appending pieces to one file
// should await each answer.
void add_file_commands(std::vector<Command>& t) {
  t.push_back(typed("append_text_file", Kind::Async, [](const TextArgs& a, App& app) -> Answer<Null> {
    return null_or_error(files::append_text_file(a.path, a.content, app.services.env));
  }));
  t.push_back(typed("write_text_file", Kind::Async, [](const TextArgs& a, App& app) -> Answer<Null> {
    return null_or_error(files::write_text_file(a.path, a.content, app.services.env));
  }));
  t.push_back(typed("write_binary_file", Kind::Async, [](const BinaryArgs& a, App& app) -> Answer<Null> {
    return null_or_error(files::write_binary_file(a.path, a.data_base64, app.services.env));
  }));
  // `kTextReadLimit` is passed explicitly, so the bound for what the page may read this way is
  // chosen at this line.
  t.push_back(typed("read_text_file", Kind::Async, [](const FileArgs& a, App& app) -> Answer<std::string> {
    return files::read_text_file(a.path, files::kTextReadLimit, app.services.env);
  }));
  t.push_back(typed("list_directory", Kind::Async,
                    [](const ListArgs& a, App& app) -> Answer<std::vector<records::DirectoryEntry>> {
                      return files::list_directory(a.dir, a.extension, app.services.env);
                    }));
  // The lambda is needed although it only forwards: `typed` accepts an empty,
  // default-constructible callable, which a function pointer is not. The row keeps the name known,
  // so a caller gets the explanation above rather than a failed lookup.
  t.push_back(typed("debug_file_access", Kind::Async,
                    [](const FileArgs& a, App& app) -> Answer<std::string> { return debug_disabled(a, app); }));
  t.push_back(typed("debug_delimiter_detection", Kind::Async,
                    [](const FileArgs& a, App& app) -> Answer<std::string> { return debug_disabled(a, app); }));
}

}  // namespace kv::shell
