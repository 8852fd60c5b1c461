// The backend stand-in as a program, for `make run` and for tests that need it as a child
// process: the key service and the upload service of `BackendStandIn`, plus the telemetry
// endpoint ("/api/logs", each batch appended to "telemetry.ndjson" in the data folder) and an
// update feed ("/latest.json"). Listens on 127.0.0.1, prints one JSON line {"url", "caFile"} on
// standard output once it serves, and serves until it gets SIGTERM or SIGINT.
//
//   backend_stand_in [--port N] [--data-dir DIR] [--hold-part N] [--update-feed DIR]
//                    [--token-key PEM --token-issuer ISS --token-audience CLIENT]
//
// --token-key (with --token-issuer and --token-audience) makes the key and upload services take
// only identity tokens of the user pool whose signing key the PEM file holds, issued by ISS for
// CLIENT and unexpired, as the real backend does; `make run` hands over its user pool's key.
// --hold-part N keeps the first PUT of part N waiting after its body was stored until the file
// DIR/release appears, so that a test can pause an upload mid-way; a PUT of that part sent again
// meanwhile (the sender gave up waiting for the first) waits for the same release. Once a held PUT
// has arrived, the file DIR/held-N appears. Given more than once, each part named is held in turn:
// a release lets the PUTs held then go and is used up (the file is removed), so the next held part
// waits for a release of its own.
// With --data-dir, a file DIR/fail-part holding a part number N makes the next four PUTs of part N
// answer 400 (an upload's every attempt at that part), then the file is removed; a test writes it
// to fail an upload part-way.
// --data-dir keeps the CA file, the uploads and the telemetry there (default: a temporary folder
// removed at the end), and also the master key and the pseudonymisation key ("master.key",
// "pseudonymisation.key", 32 bytes each, readable by the owner only), made on the first start and
// used again by later ones, so that files exported in one run still decrypt in the next.
// --update-feed DIR serves the feed from a folder, as scripts/release-package.sh writes it: the
// feed is DIR/latest.json as it is at each request, and "/updates/NAME" serves the file DIR/NAME
// (the packages and anything else put there, such as a package that does not match its
// signature). While the file DIR/hold exists, a package download stops half-way until it is
// removed, so that a test can watch the download's progress. Without the folder, or without
// DIR/latest.json, the feed offers version 0.0.0, so that every build is up to date.
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/backend_stand_in.h"

namespace {

int usage(const std::string& why) {
  std::cerr << "backend_stand_in: " << why
            << "\nusage: backend_stand_in [--port N] [--data-dir DIR] [--hold-part N] [--update-feed DIR]"
               " [--token-key PEM --token-issuer ISS --token-audience CLIENT]\n";
  return 2;
}

// The 32-byte key kept in `file`, made (owner-only) when the file does not exist yet.
kv::test::KeyBytes kept_key(const std::filesystem::path& file) {
  kv::test::KeyBytes key(32);
  if (int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(key.size())) throw std::runtime_error(file.string() + " does not hold a 32-byte key");
    return key;
  }
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("no random bytes");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + file.string());
  return key;
}

constexpr std::string_view kNoUpdateFeed =
    R"({"version":"0.0.0","notes":"The local stand-in offers no update.","pub_date":"2025-01-01T00:00:00Z","platforms":{}})";

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The feed and the files of the update feed folder `dir`.
void serve_update_feed(kv::test::BackendStandIn& backend, const std::filesystem::path& dir) {
  backend.route("/latest.json", [dir](const kv::test::StandInRequest&) -> kv::test::StandInResponse {
    auto feed = dir.empty() ? std::nullopt : read_whole(dir / "latest.json");
    return {200, feed ? *feed : std::string(kNoUpdateFeed), "application/json", {}};
  });
  if (dir.empty()) return;
  backend.route("/updates/", [dir](const kv::test::StandInRequest& r) -> kv::test::StandInResponse {
    const std::string name = r.path.substr(std::string_view("/updates/").size());
    std::error_code ec;
    const auto file = dir / name;
    if (r.method != "GET" || name.find('/') != std::string::npos || name.starts_with('.') ||
        !std::filesystem::is_regular_file(file, ec))
      return {404, "not found", "text/plain", {}};
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    kv::test::StandInResponse out{200, "", "application/octet-stream", {}};
    out.stream = kv::test::StandInResponse::Stream{
        size, [file, size, hold = dir / "hold"](const auto& sink) {
          std::ifstream in(file, std::ios::binary);
          std::string piece(64 * 1024, '\0');
          bool held = false;
          for (std::uint64_t sent = 0; sent < size;) {
            if (!held && sent >= size / 2) {
              held = true;
              for (std::error_code e; std::filesystem::exists(hold, e);)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            in.read(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), size - sent)));
            if (in.gcount() <= 0 || !sink(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount()))))
              return false;
            sent += static_cast<std::uint64_t>(in.gcount());
          }
          return true;
        }};
    return out;
  });
}

}  // namespace

int main(int argc, char** argv) {
  kv::test::BackendOptions options;
  std::vector<std::uint32_t> hold_parts;
  std::string token_key, token_issuer, token_audience;
  std::filesystem::path update_feed;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--port" || a == "--data-dir" || a == "--hold-part" || a == "--update-feed" ||
         a.starts_with("--token-")) &&
        i + 1 >= argc)
      return usage(a + " needs a value");
    if (a == "--port") {
      try {
        options.port = std::stoi(argv[++i]);
      } catch (const std::exception&) {
        return usage("--port needs a number");
      }
      if (options.port < 0 || options.port > 65535) return usage("--port needs a number from 0 to 65535");
    } else if (a == "--hold-part") {
      try {
        hold_parts.push_back(static_cast<std::uint32_t>(std::stoul(argv[++i])));
      } catch (const std::exception&) {
        return usage("--hold-part needs a number");
      }
    } else if (a == "--data-dir") {
      options.data_dir = argv[++i];
    } else if (a == "--update-feed") {
      update_feed = argv[++i];
    } else if (a == "--token-key") {
      token_key = argv[++i];
    } else if (a == "--token-issuer") {
      token_issuer = argv[++i];
    } else if (a == "--token-audience") {
      token_audience = argv[++i];
    } else {
      return usage("unknown argument " + a);
    }
  }

  if (!token_key.empty() || !token_issuer.empty() || !token_audience.empty()) {
    if (token_key.empty() || token_issuer.empty() || token_audience.empty())
      return usage("--token-key, --token-issuer and --token-audience go together");
    std::ifstream in(token_key, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || pem.find("-----BEGIN PUBLIC KEY-----") == std::string::npos)
      return usage(token_key + " holds no public key");
    options.identity = kv::test::IdentityTokenCheck{pem, token_issuer, token_audience};
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::optional<kv::test::BackendStandIn> backend;
  try {
    std::optional<kv::test::KeyBytes> pseudonymisation_key;
    if (!options.data_dir.empty()) {
      std::filesystem::create_directories(options.data_dir);
      std::filesystem::permissions(options.data_dir, std::filesystem::perms::owner_all);
      options.master_key = kept_key(options.data_dir / "master.key");
      pseudonymisation_key = kept_key(options.data_dir / "pseudonymisation.key");
    }
    backend.emplace(options);
    if (pseudonymisation_key) backend->set_pseudonymisation_key(*pseudonymisation_key);
  } catch (const std::exception& e) {
    std::cerr << "backend_stand_in: " << e.what() << "\n";
    return 1;
  }

  std::mutex telemetry_mu;
  const auto telemetry_file = std::filesystem::path(backend->ca_file()).parent_path() / "telemetry.ndjson";
  backend->route("/api/logs", [&](const kv::test::StandInRequest& r) -> kv::test::StandInResponse {
    if (r.method != "POST") return {405, "method not allowed", "text/plain", {}};
    std::lock_guard lock(telemetry_mu);
    std::ofstream(telemetry_file, std::ios::app | std::ios::binary) << r.body << "\n";
    return {200, R"({"accepted":true})", "application/json", {}};
  });

  serve_update_feed(*backend, update_feed);

  kv::json::Writer w;
  w.begin_object().key("url").string(backend->base_url()).key("caFile").string(backend->ca_file()).end_object();
  std::cout << w.take() << std::endl;
  std::vector<std::shared_ptr<kv::test::PutHold>> holds;
  std::vector<std::uint32_t> held_parts;  // the part each hold is for
  std::vector<bool> told;                 // its DIR/held-N written
  for (const std::uint32_t part : hold_parts) {
    if (options.data_dir.empty()) return usage("--hold-part needs --data-dir");
    if (part > 0) {
      holds.push_back(backend->hold_put(part));
      holds.back()->every_attempt = true;
      held_parts.push_back(part);
      told.push_back(false);
    }
  }
  const auto release = options.data_dir / "release";
  const auto fail_part = options.data_dir / "fail-part";
  const timespec tick{0, 50'000'000};
  while (sigtimedwait(&stop, nullptr, &tick) < 0) {
    if (!options.data_dir.empty() && std::filesystem::exists(fail_part)) {
      std::ifstream in(fail_part);
      std::uint32_t part = 0;
      if (in >> part && part > 0)
        backend->add_fault({.op = kv::test::UploadOp::Put, .part = part, .times = 4, .status = 400});
      std::error_code gone;
      std::filesystem::remove(fail_part, gone);
    }
    for (std::size_t i = 0; i < holds.size(); ++i)
      if (holds[i] && !told[i] && holds[i]->held()) {
        std::ofstream(options.data_dir / ("held-" + std::to_string(held_parts[i])));
        told[i] = true;
      }
    for (auto& hold : holds)
      if (hold && hold->held() && std::filesystem::exists(release)) {
        hold->release();
        hold.reset();
        std::error_code gone;
        std::filesystem::remove(release, gone);
        break;
      }
  }
  // A part still held would keep its connection's thread, and so the server's shutdown, waiting
  // for ever: let it go before the server stops.
  for (auto& hold : holds)
    if (hold) hold->release();
  return 0;
}
