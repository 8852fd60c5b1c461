// Throughput and peak memory of the data set archive and of the upload, each beside the common
// tool for the same job: the archive of generated NDJSON exports beside `tar -czf` of the same
// files, and the upload of that archive to the loopback backend stand-in beside `curl -T` of the
// same file to the same stand-in, both completed so that the stand-in assembles the object the
// same way. Each run happens in a child process; its peak resident memory comes from the kernel's
// count.
// The archive runs on one core, on two and on all of them (the child pinned to those processors),
// and `tar -I 'pigz -6 -p N' -cf` on the same processors is the anchor.
// Usage: upload_bench [MiB of NDJSON] [archive|upload|all] [rounds]   (default 1024, all, 9 rounds;
// "archive" skips the upload, "upload" the archive's anchors)
#include <sched.h>
#include <spawn.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/child_run.h"
#include "env/env.h"
#include "net/http_client.h"
#include "net/network.h"
#include "parallel/cpu_budget.h"
#include "records/upload_records.h"
#include "support/backend_stand_in.h"
#include "support/test_services.h"
#include "upload/backend_calls.h"
#include "upload/backend_upload.h"
#include "upload/dataset_archive.h"

extern char** environ;

namespace {

using namespace kv;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Rows as an export with two protected identifier columns writes them.
void generate(const fs::path& path, std::uint64_t bytes, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::ofstream out(path, std::ios::binary);
  static const char* hex = "0123456789abcdef";
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line;
  std::uint64_t written = 0;
  for (std::uint64_t id = 1; written < bytes; ++id) {
    line = "{\"id\":" + std::to_string(id) + ",\"nhs_number_hash\":\"";
    for (int i = 0; i < 64; ++i) line += hex[rng() & 15];
    line += "\",\"nhs_number_encrypted\":\"";
    for (int i = 0; i < 88; ++i) line += b64[rng() & 63];
    line += "\",\"age\":" + std::to_string(rng() % 100) + ",\"ward\":\"Ward " + std::to_string(rng() % 40) +
            "\",\"admitted\":\"2024-0" + std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 10) +
            "\",\"postcode\":\"SW1A\",\"cost\":" + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) +
            "}\n";
    out << line;
    written += line.size();
  }
}

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  double server_cpu_seconds = 0;  // the stand-in's threads in this process, during the run
  long peak_kib = 0;
  int status = -1;
};

// `cpus` pins the child (and so everything it starts) to those processors; empty: every one the
// bench may use.
Run spawn_and_wait(const std::vector<std::string>& args, const std::vector<int>& cpus = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Run r;
  cpu_set_t all{};
  if (!cpus.empty()) {
    ::sched_getaffinity(0, sizeof all, &all);
    cpu_set_t some{};
    for (int c : cpus) CPU_SET(c, &some);
    ::sched_setaffinity(0, sizeof some, &some);  // inherited by the child
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (!cpus.empty()) ::sched_setaffinity(0, sizeof all, &all);
  if (spawned != 0) return r;
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kib = ru.ru_maxrss;
  r.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void report(const char* what, std::uint64_t bytes, const Run& r) {
  std::printf("%-40s %8.1f MB/s  %7.2f s (cpu %6.2f s)  peak %5ld MiB%s\n", what,
              static_cast<double>(bytes) / 1e6 / r.seconds, r.seconds, r.cpu_seconds, r.peak_kib / 1024,
              r.status == 0 ? "" : "  (FAILED)");
  std::fflush(stdout);
}

// User and system time of this process so far (the stand-in's threads serve the uploads).
double own_cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The first three fields of /proc/loadavg: the figures mean little on a busy machine.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Child: pack the NDJSON files of `dir` (links, deleted as the archive is made) into `out`.
int archive_child(const fs::path& dir, const std::string& out) {
  records::DatasetArchiveConfig c;
  c.dataset_name = "bench";
  c.archive_path = out;
  for (const auto& e : fs::directory_iterator(dir)) {
    records::NdjsonFileEntry f;
    f.file_path = e.path().string();
    f.entry_name = e.path().filename().string();
    f.source_name = "bench";
    c.ndjson_files.push_back(f);
  }
  test::TestServices services;
  auto r = upload::create_dataset_archive(c, services.view);
  if (!r.success) std::fprintf(stderr, "archive failed: %s\n", r.error.value_or("").c_str());
  return r.success ? 0 : 1;
}

// Child: upload `archive` to the stand-in at `base`, trusting `ca`. Writes its phases beside the
// archive: set-up (client, proxy discovery, initiation), the parts, the completion, and of the
// set-up the client's build alone (proxy discovery and trust store; seconds). `warm` builds a
// client before the clock starts, as a program that has already called a service has: the trust
// store is then parsed already.
int upload_child(const std::string& base, const std::string& ca, const std::string& archive, bool warm) {
  net::Network network(env::Env::posix());
  network.settings().replace({std::nullopt, std::nullopt, ca}, std::nullopt);
  if (warm && !net::build_http_client(network, net::kServiceConnectTimeout)) return 1;
  upload::UploadLink link = upload::default_upload_link(net::service_http_clients(network));
  link.configured_endpoint = [base] { return std::expected<std::string, std::string>(base); };
  const auto start = std::chrono::steady_clock::now();
  auto initiated = start, last_part = start;
  double client_build = 0;
  link.build_client = [&client_build, &network] {
    const auto t = std::chrono::steady_clock::now();
    auto c = net::build_http_client(network, net::kServiceConnectTimeout);
    client_build = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    return c;
  };
  link.progress = [&](const records::UploadProgress& p) {
    if (p.status == "initiating") initiated = std::chrono::steady_clock::now();
    if (p.status == "uploading") last_part = std::chrono::steady_clock::now();
  };
  test::TestServices services;
  upload::UploadPauseRegistry pauses;
  auto r = upload::upload_to_backend({base, "bench-token", archive, "bench", "bench", std::nullopt}, services.view,
                                     pauses, link);
  const auto end = std::chrono::steady_clock::now();
  if (!r || !r->success)
    std::fprintf(stderr, "upload failed: %s\n", r ? r->error.value_or("").c_str() : r.error().c_str());
  auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  std::ofstream(archive + ".phases") << seconds(initiated - start) << ' ' << seconds(last_part - initiated) << ' '
                                     << seconds(end - last_part) << ' ' << client_build;
  return r && r->success ? 0 : 1;
}

// The anchor's upload: initiated, with a presigned address for the whole file as part 1, before
// the clock starts; `complete` then assembles the object as it does for the program's parts.
struct WholeFileUpload {
  std::string upload_id, object_key, url;
};

std::optional<WholeFileUpload> presigned_for_whole_file(const upload::Backend& b, std::uint64_t size) {
  auto opened = b.post("/api/uploads/initiate", rec::to_json(records::InitiateUploadRequest{
                                                    "bench", "curl.tar.gz", size, "tabulo", "bench", std::nullopt}));
  if (!opened) return std::nullopt;
  auto id = records::read_initiate_upload_response(opened->body);
  if (!id) return std::nullopt;
  auto part = b.post("/api/uploads/" + id->upload_id + "/part", rec::to_json(records::PartUrlRequest{1, size}));
  if (!part) return std::nullopt;
  auto url = records::read_presigned_url_response(part->body);
  if (!url) return std::nullopt;
  return WholeFileUpload{id->upload_id, id->object_key, url->presigned_url};
}

// The ETag line of the reply headers curl wrote to `file`.
std::string etag_in(const fs::path& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 5 && strncasecmp(line.c_str(), "etag:", 5) == 0) {
      auto v = line.substr(5);
      while (!v.empty() && (v.front() == ' ' || v.front() == '"')) v.erase(0, 1);
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '"')) v.pop_back();
      return v;
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  kv::env::read_system_files_on(kv::env::Env::posix());  // the CPU budget reads the cgroup files
  if (argc == 4 && std::string(argv[1]) == "--archive-child") return archive_child(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "--upload-child") return upload_child(argv[2], argv[3], argv[4], false);
  if (argc == 5 && std::string(argv[1]) == "--warm-upload-child") return upload_child(argv[2], argv[3], argv[4], true);
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::string only = argc > 2 ? argv[2] : "";
  const bool archive_only = only == "archive", upload_only = only == "upload";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
  const std::string self = fs::canonical("/proc/self/exe").string();

  char tmpl[] = "/tmp/kv-upload-bench-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path source = root / "exports", links = root / "links";
  fs::create_directories(source);
  fs::create_directories(links);
  const int files = 4;
  std::uint64_t total = 0;
  for (int i = 0; i < files; ++i) {
    const auto p = source / ("source-" + std::to_string(i) + ".ndjson");
    generate(p, mib * kMiB / files, 42 + i);
    total += fs::file_size(p);
  }
  const unsigned cores = kv::parallel::cpu_threads();
  std::printf("archive of %d NDJSON files, %.1f MB, %u cores; load average %.1f\n", files,
              static_cast<double>(total) / 1e6, cores, bench::load_average());

  const std::string ours = (root / "ours.tar.gz").string(), theirs = (root / "tar.tar.gz").string();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(source)) names.push_back(e.path().filename().string());
  auto tar_with = [&](const std::string& compressor) {
    std::vector<std::string> a = {"tar", "-I", compressor, "-cf", theirs, "-C", source.string()};
    a.insert(a.end(), names.begin(), names.end());
    return a;
  };
  // Ours deletes the files it packs: each run packs fresh links to them.
  auto ours_on = [&](const std::vector<int>& cpus) {
    for (const auto& n : names) {
      fs::remove(links / n);  // left behind when a run failed
      fs::create_hard_link(source / n, links / n);
    }
    return spawn_and_wait({self, "--archive-child", links.string(), ours}, cpus);
  };
  if (upload_only) {
    const Run made = ours_on({});
    report("create_dataset_archive, all cores", total, made);
    if (made.status != 0) return 1;
  } else {
    // On one core, two and all of them: `tar` with `pigz -p N` (level 6, as ours) and ours on the
    // same processors, in turn, three times; the medians, how many processors each kept busy, and
    // the share of those processors' time that other work took (a pair where it took more than a
    // tenth is left out; fewer than two pairs left make the comparison void).
    const std::vector<int> cpus = bench::allowed_cpus();
    std::vector<std::vector<int>> sets = {{cpus.front()}};
    if (cpus.size() > 2) sets.push_back({cpus[cpus.size() - 2], cpus.back()});
    sets.push_back({});
    for (const auto& set : sets) {
      const std::size_t n = set.empty() ? cpus.size() : set.size();
      const std::string where =
          set.empty() ? "all " + std::to_string(n) + " cores"
          : n == 1    ? "1 core (taskset -c " + std::to_string(set[0]) + ")"
                      : "2 cores (taskset -c " + std::to_string(set[0]) + "," + std::to_string(set[1]) + ")";
      const std::string pigz = "pigz -6 -p " + std::to_string(n);
      std::vector<Run> theirs_runs, ours_runs, all_theirs, all_ours;
      std::vector<double> shares;
      const std::string load = load_average();
      for (int round = 0; round < 3; ++round) {
        fs::remove(theirs);
        fs::remove(ours);
        const bench::OtherWork theirs_others(set.empty() ? cpus : set);
        const Run t = spawn_and_wait(tar_with(pigz), set);
        double others = theirs_others.share(t.cpu_seconds);
        const bench::OtherWork ours_others(set.empty() ? cpus : set);
        const Run o = ours_on(set);
        others = std::max(others, ours_others.share(o.cpu_seconds));
        if (t.status != 0 || o.status != 0) {
          report(("tar -I '" + pigz + "' -cf, " + where).c_str(), total, t);
          report(("create_dataset_archive, " + where).c_str(), total, o);
          return 1;
        }
        shares.push_back(others);
        all_theirs.push_back(t), all_ours.push_back(o);
        if (others <= bench::kOthersVoid) theirs_runs.push_back(t), ours_runs.push_back(o);
      }
      std::ranges::sort(shares);
      const bool void_pairs = theirs_runs.size() < 2;
      auto median = [](std::vector<Run> runs) {
        std::ranges::sort(runs, {}, &Run::seconds);
        return runs[runs.size() / 2];
      };
      const Run t = median(void_pairs ? all_theirs : theirs_runs), o = median(void_pairs ? all_ours : ours_runs);
      report(("tar -I '" + pigz + "' -cf, " + where).c_str(), total, t);
      report(("create_dataset_archive, " + where).c_str(), total, o);
      char verdict[128];
      if (void_pairs)
        std::snprintf(verdict, sizeof verdict,
                      "void: other work took %.0f%% of its processors' time (median of 3 pairs)", 100 * shares[1]);
      else
        std::snprintf(verdict, sizeof verdict, "%s (%zu of 3 pairs clear of other work, median share %.0f%%)",
                      o.seconds <= t.seconds ? "ok" : "MISSED", theirs_runs.size(), 100 * shares[1]);
      std::printf("  %-38s ours %.2fx pigz's time, %.2f cores busy beside its %.2f (goal: within 1.00x) %s; load %s\n",
                  ("archive, " + where).c_str(), o.seconds / t.seconds, o.cpu_seconds / o.seconds,
                  t.cpu_seconds / t.seconds, verdict, load.c_str());
      std::fflush(stdout);
    }
    std::printf("  archive sizes: ours %.1f MB, pigz %.1f MB\n", static_cast<double>(fs::file_size(ours)) / 1e6,
                static_cast<double>(fs::file_size(theirs)) / 1e6);
    std::fflush(stdout);
  }
  if (archive_only) {
    fs::remove_all(root);
    return 0;
  }

  {
    // Rounds of both, interleaved (each side goes first in every other round), since the machine
    // may be busy with other work: the best and the median of each side, and the load beside them.
    test::BackendStandIn backend(test::BackendOptions{0, root / "backend"});
    const std::uint64_t size = fs::file_size(ours);
    net::Network network(env::Env::posix());
    network.settings().replace({std::nullopt, std::nullopt, backend.ca_file()}, std::nullopt);
    auto client = net::build_http_client(network, net::kServiceConnectTimeout);
    if (!client) return 1;
    const upload::Backend api{**client, backend.base_url(), "bench-token"};
    std::printf(
        "upload of the %.1f MB archive to the loopback stand-in (%d rounds, interleaved; both completed, the "
        "stand-in assembling the object the same way; load average %s)\n",
        static_cast<double>(size) / 1e6, rounds, load_average().c_str());
    std::vector<Run> curl_runs, ours_runs;
    std::vector<std::array<double, 4>> phase_runs;
    std::vector<double> warm_calls;
    const fs::path headers = root / "curl-headers";
    auto run_curl = [&]() -> std::optional<Run> {
      auto whole = presigned_for_whole_file(api, size);
      if (!whole) return std::nullopt;
      const auto started = std::chrono::steady_clock::now();
      const double server_before = own_cpu_seconds();
      Run c = spawn_and_wait({"curl", "-sS", "-o", "/dev/null", "-D", headers.string(), "--cacert", backend.ca_file(),
                              "-T", ours, whole->url});
      auto done = upload::complete_upload(api, whole->upload_id, whole->object_key, {{1, etag_in(headers)}});
      c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (!done) c.status = -1;
      c.server_cpu_seconds = own_cpu_seconds() - server_before;
      return c;
    };
    for (int round = 0; round < rounds; ++round) {
      std::optional<Run> c;
      Run o;
      std::array<double, 4> phases{0, 0, 0, 0};
      auto run_ours = [&] {
        const double server_before = own_cpu_seconds();
        o = spawn_and_wait({self, "--upload-child", backend.base_url(), backend.ca_file(), ours});
        o.server_cpu_seconds = own_cpu_seconds() - server_before;
        std::ifstream(ours + ".phases") >> phases[0] >> phases[1] >> phases[2] >> phases[3];
      };
      double warm_call = 0;
      bool warm_ok = true;
      auto run_warm = [&] {
        std::array<double, 4> w{0, 0, 0, 0};
        warm_ok =
            spawn_and_wait({self, "--warm-upload-child", backend.base_url(), backend.ca_file(), ours}).status == 0;
        std::ifstream(ours + ".phases") >> w[0] >> w[1] >> w[2] >> w[3];
        warm_call = w[0] + w[1] + w[2];
      };
      if (round % 2 == 0) {
        c = run_curl();
        run_ours();
        run_warm();
      } else {
        run_warm();
        run_ours();
        c = run_curl();
      }
      if (!c || !warm_ok) return 1;
      warm_calls.push_back(warm_call);
      std::printf(
          "  round %2d: curl -T + complete %.3f s (cpu %.3f s, stand-in %.3f s); ours %.3f s (cpu %.3f s, "
          "stand-in %.3f s): set-up %.3f s (client %.3f s), parts %.3f s, completion %.3f s; call with the trust store "
          "parsed before %.3f s; load %.1f\n",
          round + 1, c->seconds, c->cpu_seconds, c->server_cpu_seconds, o.seconds, o.cpu_seconds, o.server_cpu_seconds,
          phases[0], phases[3], phases[1], phases[2], warm_call, bench::load_average());
      std::fflush(stdout);
      curl_runs.push_back(*c);
      ours_runs.push_back(o);
      phase_runs.push_back(phases);
    }
    std::printf("  load average after the rounds: %s\n", load_average().c_str());
    auto failed = [](const std::vector<Run>& runs) {
      return std::ranges::any_of(runs, [](const Run& r) { return r.status != 0; });
    };
    auto seconds_of = [](const std::vector<Run>& runs) {
      std::vector<double> s;
      for (const auto& r : runs) s.push_back(r.seconds);
      std::ranges::sort(s);
      return s;
    };
    auto median = [](const std::vector<double>& s) {
      return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    };
    std::vector<double> calls;
    for (const auto& p : phase_runs) calls.push_back(p[0] + p[1] + p[2]);
    std::ranges::sort(calls);
    const auto curl_s = seconds_of(curl_runs), ours_s = seconds_of(ours_runs);
    const auto best_phases =
        *std::ranges::min_element(phase_runs, {}, [](const std::array<double, 4>& p) { return p[0] + p[1] + p[2]; });
    auto row = [&](const char* what, const std::vector<double>& s, bool bad) {
      std::printf("%-40s best %7.1f MB/s (%.3f s), median %7.1f MB/s (%.3f s)%s\n", what,
                  static_cast<double>(size) / 1e6 / s.front(), s.front(), static_cast<double>(size) / 1e6 / median(s),
                  median(s), bad ? "  (FAILED)" : "");
    };
    row("curl -T + complete (one part)", curl_s, failed(curl_runs));
    row("upload_to_backend (10 MiB parts)", ours_s, failed(ours_runs));
    const double best = curl_s.front() / ours_s.front(), mid = median(curl_s) / median(ours_s);
    std::printf("  ours/curl -T as a process: best %.0f %%, median %.0f %% (goal >= 90 %%) %s\n", 100 * best, 100 * mid,
                best >= 0.9 && mid >= 0.9 ? "ok" : "MISSED");
    // The program runs already when it uploads: the call itself is what its user waits for.
    std::printf(
        "  counting the call alone: best %.0f %%, median %.0f %% (best %.3f s: set-up %.3f s, parts %.3f s, "
        "completion %.3f s)\n",
        100.0 * curl_s.front() / calls.front(), 100.0 * median(curl_s) / median(calls), calls.front(), best_phases[0],
        best_phases[1], best_phases[2]);
    std::ranges::sort(warm_calls);
    std::printf(
        "  the call with the trust store parsed before (a program that has called a service already): best %.0f "
        "%%, median %.0f %% (best %.3f s)\n",
        100.0 * curl_s.front() / warm_calls.front(), 100.0 * median(curl_s) / median(warm_calls), warm_calls.front());
  }
  fs::remove_all(root);
  return 0;
}
