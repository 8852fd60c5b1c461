#include "shell/closing.h"

#include <ctime>
#include <system_error>
#include <vector>

#include "core/json.h"
#include "env/atomic_write.h"
#include "env/staged_output.h"
#include "files/plain_files.h"
#include "telemetry/log.h"
#include "upload/pause_registry.h"

namespace kv::shell {

namespace fs = std::filesystem;

namespace {

struct Words {
  const char* one;           // "an export"
  const char* many;          // "exports" (after the count)
  const char* will_one;      // what closing does to it
  const char* will_many;
  const char* did_one;       // what closing did to it, and what to do now
  const char* did_many;
};

const Words& words(WorkKind kind) {
  static const Words export_words{
      "an export", "exports", "the export stops and leaves no output file",
      "the exports stop and leave no output files", "the export was stopped and left no output file: run it again",
      "the exports were stopped and left no output files: run them again"};
  static const Words archive_words{
      "an archive being made", "archives being made", "the archive is not made; the exported files stay where they are",
      "the archives are not made; the exported files stay where they are",
      "the archive was not made; the exported files are still where they were",
      "the archives were not made; the exported files are still where they were"};
  static const Words upload_words{
      "an upload", "uploads", "the upload is paused, so that it can be resumed later",
      "the uploads are paused, so that they can be resumed later",
      "the upload was paused: resume it from the paused uploads, or upload the archive again if it is not listed there",
      "the uploads were paused: resume them from the paused uploads, or upload the archives again if they are not listed there"};
  static const Words decryption_words{
      "a decryption", "decryptions", "the decryption stops and leaves no decrypted file",
      "the decryptions stop and leave no decrypted files",
      "the decryption was stopped and left no decrypted file: decrypt the file again",
      "the decryptions were stopped and left no decrypted files: decrypt the files again"};
  static const Words import_words{
      "a CSV import", "CSV imports", "the CSV import stops part-way, and the tables it is loading may hold only some rows",
      "the CSV imports stop part-way, and the tables they are loading may hold only some rows",
      "the CSV import was stopped part-way: check the tables it was loading before importing again",
      "the CSV imports were stopped part-way: check the tables they were loading before importing again"};
  switch (kind) {
    case WorkKind::Export: return export_words;
    case WorkKind::Archive: return archive_words;
    case WorkKind::Upload: return upload_words;
    case WorkKind::Decryption: return decryption_words;
    case WorkKind::Import: return import_words;
  }
  return export_words;
}

std::size_t total(const WorkCounts& work) {
  std::size_t n = 0;
  for (const auto& [kind, count] : work) n += count;
  return n;
}

// "an export", "an export and an upload", "2 exports, an archive and an upload".
std::string listing(const WorkCounts& work) {
  std::vector<std::string> parts;
  for (const auto& [kind, count] : work) {
    if (count == 0) continue;
    parts.push_back(count == 1 ? std::string(words(kind).one) : std::to_string(count) + " " + words(kind).many);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string bullets(const WorkCounts& work, bool future) {
  std::string out;
  for (const auto& [kind, count] : work) {
    if (count == 0) continue;
    const Words& w = words(kind);
    out += "\n\u2022 ";
    out += future ? (count == 1 ? w.will_one : w.will_many) : (count == 1 ? w.did_one : w.did_many);
    out += '.';
  }
  return out;
}

std::string local_time_text(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%d %b %Y at %H:%M", &tm);
  std::string s(buf);
  if (s.starts_with('0')) s.erase(0, 1);
  return s;
}

std::string utc_text(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> parse_utc(std::string_view s) {
  std::tm tm{};
  std::string text(s);
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

std::string close_question_text(const WorkCounts& running) {
  const std::size_t n = total(running);
  if (n == 0) return {};
  return capitalised(listing(running)) + (n == 1 ? " is" : " are") +
         " still running.\n\nIf you close Kestrow Vantel Tabulo now:" + bullets(running, true) + "\n\nClose anyway?";
}

std::string interrupted_work_notice(const WorkCounts& work, std::string_view when) {
  const std::size_t n = total(work);
  if (n == 0) return {};
  return "Kestrow Vantel Tabulo was closed on " + std::string(when) + " while " + listing(work) +
         (n == 1 ? " was" : " were") + " running:" + bullets(work, false);
}

std::string page_restart_notice(const WorkCounts& running) {
  std::string text =
      "This page stopped unexpectedly and was loaded again. Anything entered on it but not yet saved was lost.";
  const std::size_t n = total(running);
  if (n > 0)
    text += " " + capitalised(listing(running)) + (n == 1 ? " was" : " were") +
            " running at that moment and goes on in the background, but its result is not shown here: check its "
            "output when it has had time to finish.";
  return text;
}

std::string interrupted_work_record(const WorkCounts& work, std::chrono::system_clock::time_point closed_at) {
  json::Writer w;
  w.begin_object();
  w.key("closedAt").string(utc_text(closed_at));
  w.key("work").begin_object();
  for (const auto& [kind, count] : work)
    if (count > 0) w.key(work_kind_name(kind)).raw(std::to_string(count));
  w.end_object();
  w.end_object();
  return w.take();
}

std::optional<InterruptedWork> read_interrupted_work_record(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  const auto* at = v->find("closedAt");
  const auto* work = v->find("work");
  if (!at || !at->is_string() || !work || !work->is_object()) return std::nullopt;
  auto closed = parse_utc(at->as_string());
  if (!closed) return std::nullopt;
  InterruptedWork r{{}, *closed};
  for (const auto& member : work->as_object()) {
    auto kind = work_kind_from_name(member.key);
    if (!kind || member.value.type() != json::Type::UInt) continue;
    const std::uint64_t c = member.value.as_uint();
    if (c >= 1 && c <= 1000) r.work[*kind] = static_cast<std::size_t>(c);
  }
  if (r.work.empty()) return std::nullopt;
  return r;
}

void stop_work_for_close(const fs::path& local_data, const WorkCounts& running, std::chrono::system_clock::time_point now) {
  files::stop_staged_outputs("The program was closed before the file was complete");
  upload::UploadPauseRegistry::instance().pause_all();
  std::string names;
  for (const auto& [kind, count] : running) {
    if (!names.empty()) names += ",";
    names += std::string(work_kind_name(kind)) + "=" + std::to_string(count);
  }
  telemetry::log_event(telemetry::Level::Warn, "work_interrupted", {{"work", names}});
  if (local_data.empty() || running.empty()) return;
  std::error_code ec;
  fs::create_directories(local_data, ec);
  (void)files::replace_file_contents(local_data / kInterruptedWorkFile, interrupted_work_record(running, now));
}

std::optional<std::string> take_interrupted_work_notice(const fs::path& local_data) {
  if (local_data.empty()) return std::nullopt;
  const fs::path path = local_data / kInterruptedWorkFile;
  auto text = files::read_text_file(path.string(), 64 * 1024);
  if (!text) return std::nullopt;
  std::error_code ec;
  fs::remove(path, ec);  // shown at most once, readable or not
  auto record = read_interrupted_work_record(*text);
  if (!record) return std::nullopt;
  return interrupted_work_notice(record->work, local_time_text(record->closed_at));
}

}  // namespace kv::shell
