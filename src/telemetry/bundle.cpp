/*
 * Packs a text summary of the telemetry state and the existing log files into a zip, then writes
 * that zip to the path the caller chose. The state is copied under its lock and formatted
 * afterwards, while the logs are copied under the log-file lock. minizip writes into a memory
 * buffer through the mem_ callbacks, and the destination is touched only once the archive has been
 * closed without error. export_diagnostics_bundle logs the result, good or bad.
 */
#include "telemetry/bundle.h"

#include <minizip/zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/os_error.h"
#include "env/atomic_write.h"
#include "telemetry/log.h"
#include "telemetry/redact.h"
#include "telemetry/state.h"
#include "telemetry/system_info.h"

namespace kv::telemetry {

namespace fs = std::filesystem;

namespace {

// For ZIP_ERRNO the text comes from errno at the moment of the call, so call this straight after
// the failing zip function, before anything else can change errno.
std::string zip_error(int code) {
  switch (code) {
    case ZIP_ERRNO:
      return std::string("zip write failed: ") + os_error_message(errno);
    case ZIP_PARAMERROR:
      return "zip write failed: invalid parameter";
    case ZIP_BADZIPFILE:
      return "zip write failed: bad zip file";
    case ZIP_INTERNALERROR:
      return "zip write failed: internal error";
    default:
      return "zip write failed: error " + std::to_string(code);
  }
}

bool regular_file(env::Env& files, const fs::path& path) {
  auto st = files.stat(path);
  return st && st->regular;
}

// Three answers: "unknown" when the folder was never set, "true" for a regular file, and "false"
// for the rest, a directory of that name included.
std::string presence(env::Env& files, const std::optional<fs::path>& folder, const char* name) {
  if (!folder) return "unknown";
  return regular_file(files, *folder / name) ? "true" : "false";
}

// The archive is built in memory and then put in place whole: minizip writes through these
// callbacks (it seeks back to fill in each entry's sizes), never to a file of its own.
struct MemoryZip {
  std::string bytes;
  // Kept apart from bytes.size(), because after a seek back the next write lands inside data
  // already held.
  std::size_t pos = 0;
};

// Hands the opaque pointer, the MemoryZip, back as the stream that the other callbacks receive.
// The file name is ignored, so nothing is opened on disk.
voidpf ZCALLBACK mem_open(voidpf opaque, const void*, int) { return opaque; }
// The archive is always created new, so minizip has nothing to read back.
uLong ZCALLBACK mem_read(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK mem_write(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* z = static_cast<MemoryZip*>(stream);
  // Grows the buffer only when the write runs past its end. With 100 bytes held and pos 14,
  // writing 12 bytes replaces 14 to 25 and the size stays 100; at pos 100 it becomes 112.
  if (z->pos + size > z->bytes.size()) z->bytes.resize(z->pos + size);
  std::memcpy(z->bytes.data() + z->pos, buf, size);
  z->pos += size;
  return size;
}
ZPOS64_T ZCALLBACK mem_tell(voidpf, voidpf stream) { return static_cast<MemoryZip*>(stream)->pos; }
long ZCALLBACK mem_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* z = static_cast<MemoryZip*>(stream);
  std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? z->pos
                       : origin == ZLIB_FILEFUNC_SEEK_END ? z->bytes.size()
                                                          : 0;
  // A position past the end is accepted; the resize in the next mem_write fills the gap with
  // zeros.
  z->pos = static_cast<std::size_t>(base + offset);
  return 0;
}
int ZCALLBACK mem_close(voidpf, voidpf) { return 0; }
int ZCALLBACK mem_error(voidpf, voidpf) { return 0; }

// The archive being written; closed (and so complete) when finished.
class ZipOut {
 public:
  explicit ZipOut(zipFile z) : z_(z) {}
  // Covers the early error returns: the handle is still closed and its memory freed. Closing
  // writes to the MemoryZip, so that object must be declared before this one and outlive it.
  ~ZipOut() {
    if (z_) zipClose(z_, nullptr);
  }
  zipFile get() const { return z_; }
  int finish() {
    // zipClose writes the central directory and releases the handle even when it reports an error.
    // Clearing z_ afterwards keeps the destructor from closing it a second time.
    int rc = zipClose(z_, nullptr);
    z_ = nullptr;
    return rc;
  }

 private:
  zipFile z_;
};

int open_entry(zipFile z, const std::string& name) {
  // The rest of the struct stays zero, but the date can't: its day would be 0, which no calendar
  // has. Months count from 0 here, so 0 is January.
  zip_fileinfo info{};
  info.tmz_date.tm_year = 1980;  // 1980-01-01 00:00:00, the earliest time a zip entry holds
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  // The final 0 turns Zip64 off for the entry, which therefore has to stay below 4 GiB.
  return zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                               Z_DEFAULT_COMPRESSION, 0);
}

}  // namespace

std::string diagnostics_summary(std::string_view app_version, env::Env& files) {
  std::string os = os_long_name(files), build = os_version();
  std::string session;
  std::optional<fs::path> log_folder, settings_folder;
  bool enabled, signed_in;
  std::string endpoint, client;
  std::optional<std::int64_t> until;
  std::int64_t now;
  {
    auto& s = state();
    // Everything needed is copied out in one go, so the values belong to the same moment, and the
    // file checks and redaction below run without holding the lock.
    std::lock_guard lk(s.mu);
    now = s.clock.now_unix_ms();
    session = s.session;
    log_folder = s.log_folder;
    settings_folder = s.settings_folder;
    enabled = s.enabled;
    endpoint = s.endpoint;
    // Only whether a token exists leaves the lock; the token itself is never copied into the
    // summary.
    signed_in = s.id_token.has_value();
    client = s.client_id.value_or("");
    until = s.enhanced_until;
  }
  std::string out;
  auto line = [&](std::string_view k, std::string_view v) { out.append(k).append(": ").append(v) += '\n'; };
  line("generated_at", rfc3339_seconds(now));
  line("app_version", app_version);
  line("os", os);
  line("os_build", build);
  line("arch", kArch);
  line("session", session);
  line("uptime_s", std::to_string(uptime_seconds()));
  // Folder paths pass through redact_text before they enter the bundle; an unset folder gives an
  // empty value.
  line("log_dir", log_folder ? redact_text(log_folder->string()) : "");
  line("config_dir", settings_folder ? redact_text(settings_folder->string()) : "");
  line("config_json_present", presence(files, settings_folder, "config.json"));
  line("network_json_present", presence(files, settings_folder, "network.json"));
  line("telemetry_cloud_enabled", enabled ? "true" : "false");
  line("telemetry_endpoint", endpoint);
  line("signed_in", signed_in ? "true" : "false");
  line("client", client);
  line("enhanced_logging_until", until ? rfc3339_seconds(*until) : "off");
  return out;
}

namespace {

// Two environments are in play: the logs are read on the one stored in the state, and the finished
// zip is written on `env`. Any failure returns before or during the final replace, with a message
// that names the step or file where it can.
std::expected<records::DiagnosticBundleResult, std::string> build_bundle(std::string_view app_version,
                                                                         const std::string& dest, env::Env& env) {
  std::optional<fs::path> folder;
  env::Env* files = nullptr;  // the logs are read where they are written
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    folder = s.log_folder;
    files = s.files;
  }
  const std::string none = "No log file has been written yet";
  if (!folder || !files) return std::unexpected(none);
  std::vector<fs::path> candidates;
  for (const char* name : {"app.log", "app.log.1", "app.log.2"})
    if (regular_file(*files, *folder / name)) candidates.push_back(*folder / name);
  if (candidates.empty()) return std::unexpected(none);

  // Declared before ZipOut so that it is destroyed after it.
  MemoryZip archive;
  zlib_filefunc64_def io{mem_open, mem_read, mem_write, mem_tell, mem_seek, mem_close, mem_error, &archive};
  zipFile z = zipOpen2_64("bundle.zip", APPEND_STATUS_CREATE, nullptr, &io);
  if (!z) return std::unexpected(zip_error(ZIP_ERRNO));
  ZipOut zip(z);

  records::DiagnosticBundleResult result;
  result.path = dest;
  if (int rc = open_entry(z, "diagnostics.txt"); rc != ZIP_OK) return std::unexpected(zip_error(rc));
  // diagnostics_summary takes the state lock itself, so the block above must have released it by
  // now.
  std::string summary = diagnostics_summary(app_version, *files);
  if (int rc = zipWriteInFileInZip(z, summary.data(), static_cast<unsigned>(summary.size())); rc != ZIP_OK)
    return std::unexpected(zip_error(rc));
  if (int rc = zipCloseFileInZip(z); rc != ZIP_OK) return std::unexpected(zip_error(rc));
  result.files.push_back("diagnostics.txt");

  {
    std::lock_guard lk(log_file_lock());  // no line is appended and no rotation happens meanwhile
    for (const auto& path : candidates) {
      std::string name = path.filename().string();
      if (name.empty()) name = "app.log";
      auto in = files->open_readable(path);
      if (!in) return std::unexpected("Could not read " + name + ": " + in.error().message());
      if (int rc = open_entry(z, name); rc != ZIP_OK) return std::unexpected(zip_error(rc));
      // Logs are copied in 64 KiB pieces, so only their compressed form builds up in memory. A
      // read of 0 bytes marks the end of the file.
      std::vector<char> buf(1 << 16);
      for (;;) {
        auto n = (*in)->read(buf.data(), buf.size());
        if (!n) return std::unexpected("Could not copy " + name + ": " + n.error().message());
        if (*n == 0) break;
        if (int rc = zipWriteInFileInZip(z, buf.data(), static_cast<unsigned>(*n)); rc != ZIP_OK)
          return std::unexpected("Could not copy " + name + ": " + zip_error(rc));
      }
      // The entry must be closed before the next one opens; closing also fills in its sizes and
      // checksum.
      if (int rc = zipCloseFileInZip(z); rc != ZIP_OK) return std::unexpected(zip_error(rc));
      result.files.push_back(name);
    }
  }
  // Must come before archive.bytes is used: until the central directory is written the buffer is
  // not a readable zip.
  if (int rc = zip.finish(); rc != ZIP_OK) return std::unexpected(zip_error(rc));
  // Put in place through a staged sibling, so an earlier bundle survives a failure.
  if (auto w = env::replace_file(env, dest, archive.bytes); !w)
    return std::unexpected("Could not create " + dest + ": " + w.error().error.message());
  // The size of the zip itself, not of the logs inside it.
  result.bytes = archive.bytes.size();
  return result;
}

}  // namespace

std::expected<records::DiagnosticBundleResult, std::string> export_diagnostics_bundle(std::string_view app_version,
                                                                                      const std::string& dest,
                                                                                      env::Env& env) {
  // Both outcomes are logged after build_bundle has returned and let go of the log-file lock,
  // which append_app_log also takes. The event about a bundle is therefore not inside that bundle.
  auto r = build_bundle(app_version, dest, env);
  if (!r) {
    log_event(Level::Error, "diagnostic_bundle_failed", {{"error", r.error()}});
    return r;
  }
  log_event(Level::Info, "diagnostic_bundle_saved",
            {{"bytes", std::to_string(r->bytes)}, {"files", std::to_string(r->files.size())}});
  return r;
}

}  // namespace kv::telemetry
