// Shared set-up of the upload suites: the backend stand-in trusted through the CA-bundle setting
// and configured as the upload service, telemetry records captured, enhanced logging on, waits
// recorded instead of slept and progress events collected.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#include "net/net_fixture.h"
#include "records/schema_file.h"
#include "support/backend_stand_in.h"
#include "support/string_sink.h"
#include "support/test_services.h"
#include "telemetry/log.h"
#include "telemetry/state.h"
#include "upload/backend_upload.h"
#include "upload/tar_writer.h"
#include "upload/upload_link.h"

namespace kv::test {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

class UploadTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    backend = std::make_unique<BackendStandIn>();
    network.settings().replace({std::nullopt, std::nullopt, backend->ca_file()}, std::nullopt);
    telemetry::init_telemetry_log(logs.path(), telemetry::WallClock::system(), kv::env::Env::posix());
    auto& s = telemetry::state();
    std::lock_guard lk(s.mu);
    s.enabled = true;
    s.queue.clear();
    s.enhanced_until = s.clock.now_unix_ms() + 3'600'000;
  }
  void TearDown() override {
    {
      auto& s = telemetry::state();
      std::lock_guard lk(s.mu);
      s.enabled = false;
      s.queue.clear();
      s.enhanced_until.reset();
    }
    backend.reset();
    NetTest::TearDown();
  }

  upload::UploadLink link() {
    upload::UploadLink e = upload::default_upload_link(http());
    e.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lk(mu);
      waits.push_back(d.count());
    };
    e.progress = [this](const records::UploadProgress& p) {
      std::lock_guard lk(mu);
      events.push_back(p);
    };
    e.configured_endpoint = [url = backend->base_url()] { return std::expected<std::string, std::string>(url); };
    return e;
  }

  // A file of `size` random bytes in the test folder.
  std::string archive(std::uint64_t size, const std::string& name = "set.tar.gz") {
    std::mt19937_64 rng(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // A gzip stream as this program writes its archives, holding a tar of one entry.
  static std::string archive_of(const std::string& entry_name, const std::string& body) {
    StringSink sink;
    upload::GzipWriter gzip(sink, 1);
    upload::TarWriter tar(gzip);
    upload::TarEntry entry;
    entry.name = entry_name;
    if (!tar.append(entry, body) || !tar.finish() || !gzip.finish()) throw std::runtime_error("archive_of");
    return sink.bytes;
  }
  // The start of a data set archive of `dataset`: "<dataset>/schema.json" first.
  static std::string archive_start(const std::string& dataset) {
    return archive_of(dataset + "/schema.json",
                      records::write_schema_file({dataset, "2025-01-01T00:00:00+00:00", 2, 2, {}}));
  }

  // A file of exactly `size` bytes that a resume takes for an archive this program made (it starts
  // as `archive_start("set")`), the rest random bytes, so that parts and totals fall where a test
  // puts them.
  std::string made_archive(std::uint64_t size, const std::string& name = "set.tar.gz") {
    const std::string path = archive(size, name);
    const std::string start = archive_start("set");
    std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).write(start.data(), start.size());
    return path;
  }

  upload::NewUpload request(const std::string& path) const {
    return {backend->base_url(), "tok", path, "acme", "set", records::DatasetFolder{"f", 2024}};
  }

  // Telemetry records of `code`, as queued for shipping (fields already cleaned by the sink).
  std::vector<std::map<std::string, std::string>> records_of(const std::string& code) const {
    std::vector<std::map<std::string, std::string>> out;
    auto& s = telemetry::state();
    std::lock_guard lk(s.mu);
    for (const auto& r : s.queue)
      if (r.code == code) {
        auto f = r.fields;
        f.erase("session");
        out.push_back(std::move(f));
      }
    return out;
  }

  std::vector<std::string> statuses() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& e : events)
      out.push_back(e.status + ":" + std::to_string(e.current_part) + ":" + std::to_string(e.uploaded_bytes));
    return out;
  }

  std::string object_of(const std::string& upload_id) const { return read_file(backend->object_path(upload_id)); }

  TempDir logs, dir;
  std::unique_ptr<BackendStandIn> backend;
  TestServices services;
  upload::UploadPauseRegistry pauses;  // where the uploads of the tests are registered
  std::mutex mu;
  std::vector<std::int64_t> waits;
  std::vector<records::UploadProgress> events;
};

}  // namespace kv::test
