// Shared pieces of the self-update suites: hand-made tar packages (hostile ones too), gzip, GNU tar
// and minisign run as programs, and the small program that stands in for a newer version. Test
// threads only.
#pragma once

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base64.h"
#include "platform/process_spawner.h"
#include "support/run_invoke.h"
#include "support/temp_dir.h"

namespace kv::test {

namespace fs = std::filesystem;

// Runs a program (from PATH when its name holds no "/"); answers its exit code, -1 when it could
// not start or did not end normally.
inline int run_program(const std::vector<std::string>& argv) {
  auto r = platform::run_to_exit(argv, std::chrono::minutes(2));
  return r && r->how == platform::ExitStatus::How::Exited ? r->code : -1;
}

// One entry of a hand-made archive: type '0' file, '5' folder, '2' symbolic link, '1' hard link,
// '3' character device; `body` is a file's contents or a link's target.
struct TarItem {
  char type = '0';
  std::string name;
  std::string body;
  unsigned mode = 0644;
};

inline std::string tar_of(const std::vector<TarItem>& items) {
  std::string out;
  for (const auto& it : items) {
    if (it.name.size() > 100 || (it.body.size() > 100 && it.type != '0'))
      throw std::runtime_error("name too long for the test writer");
    std::string h(512, '\0');
    auto put = [&h](std::size_t at, const std::string& s) { h.replace(at, s.size(), s); };
    auto octal = [](unsigned long long v, int width) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%0*llo", width - 1, v);
      return std::string(buf);
    };
    const bool file = it.type == '0';
    put(0, it.name);
    put(100, octal(it.mode, 8));
    put(108, octal(0, 8));
    put(116, octal(0, 8));
    put(124, octal(file ? it.body.size() : 0, 12));
    put(136, octal(1700000000, 12));
    put(148, std::string(8, ' '));
    h[156] = it.type;
    if (!file) put(157, it.body);
    put(257, std::string("ustar\0"
                         "00",
                         8));
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    put(148, octal(sum, 7));
    out += h;
    if (file) {
      out += it.body;
      out.append((512 - it.body.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

inline std::string gzip_of(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The gzip-compressed tar of a folder's contents, as GNU tar writes it.
inline std::string tar_gz_of_folder(const fs::path& folder, const fs::path& work) {
  const auto out = work / "made.tar.gz";
  if (run_program({"tar", "-czf", out.string(), "-C", folder.string(), "."}) != 0)
    throw std::runtime_error("tar failed");
  return read_file(out);
}

// A minisign key pair made at test time; signatures in the Base64 form the update feed carries.
class MinisignPair {
 public:
  explicit MinisignPair(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    if (run_program({"minisign", "-G", "-f", "-W", "-p", pub().string(), "-s", sec().string()}) != 0)
      throw std::runtime_error("minisign -G failed");
  }
  // The updater's `pubkey` setting: Base64 of the public-key file.
  std::string pubkey_setting() const { return base64::encode(read_file(pub())); }
  // Signs `bytes` (prehashed unless `legacy`) with any trusted comment; the Base64 of the
  // signature file. Releases are made with `make_release`, which names what it signs.
  std::string sign(const std::string& bytes, bool legacy = false, const std::string& comment = "tabulo update") const {
    const auto file = dir_ / "signed.bin", sig = dir_ / "signed.bin.minisig";
    write_file(file, bytes);
    std::vector<std::string> argv{"minisign",    "-S", "-s",         sec().string(), "-m",
                                  file.string(), "-x", sig.string(), "-t",           comment};
    if (legacy) argv.push_back("-l");
    if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
    return base64::encode(read_file(sig));
  }
  fs::path secret_key() const { return sec(); }

 private:
  fs::path pub() const { return dir_ / "key.pub"; }
  fs::path sec() const { return dir_ / "key.sec"; }
  fs::path dir_;
};

// A package as the project's release script makes it (scripts/release-package.sh): the tar.gz of
// a folder and its signature, whose trusted comment names the version and the file name.
struct Release {
  std::string file_name;
  std::string bytes;
  std::string signature;  // Base64 of the signature file, as the feed carries it
  std::string comment;    // the signed trusted comment
};

inline Release make_release(const MinisignPair& keys, const fs::path& folder, const std::string& version,
                            const fs::path& out) {
  const char* src = std::getenv("KV_SOURCE_DIR");
  const fs::path script = fs::path(src ? src : ".") / "scripts" / "release-package.sh";
  if (run_program({script.string(), "--version", version, "--secret-key", keys.secret_key().string(), folder.string(),
                   out.string()}) != 0)
    throw std::runtime_error("the release script failed");
  Release r;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().filename().string().starts_with("tabulo-" + version + "-") && e.path().extension() == ".gz")
      r.file_name = e.path().filename().string();
  if (r.file_name.empty()) throw std::runtime_error("the release script made no package");
  r.bytes = read_file(out / r.file_name);
  const std::string sig = read_file(out / (r.file_name + ".minisig"));
  r.signature = base64::encode(sig);
  const auto at = sig.find("\ntrusted comment: ") + 18;
  r.comment = sig.substr(at, sig.find('\n', at) - at);
  return r;
}

// The program that stands in for the newer version: it answers the readiness probe, removes what
// the update left (as the program's start-up does) and reports its version and path to the file
// named by KV_RESTART_REPORT.
inline fs::path restarted_app() { return build_dir() / "update_restarted_app"; }

// A folder holding a copy of `program` under `name`, as an installation would.
inline void install_copy(const fs::path& program, const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  fs::copy_file(program, dir / name, fs::copy_options::overwrite_existing);
}

inline void write_script(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace kv::test
