// Throughput and peak memory of the file exports on a generated CSV file: CSV to CSV and CSV to
// NDJSON, all columns plain and with two pseudonymised NHS-number columns (hash, token, sealed
// value), beside a plain copy of the file and Miller's CSV to JSON-lines conversion of it.
// Each run happens in a child process; its peak resident memory comes from the kernel's count.
// Usage: export_bench [rows]   (default 1,000,000; a quarter-size file shows that memory is flat)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "export/file_export.h"
#include "crypto/cell_cipher.h"
#include "protect/pseudonymiser.h"

extern char** environ;

namespace {

using namespace kv;
namespace fs = std::filesystem;

// A valid NHS number (modulus-11 check digit) from nine random digits.
std::string nhs_number(std::mt19937_64& rng) {
  for (;;) {
    int d[10], sum = 0;
    for (int i = 0; i < 9; ++i) {
      d[i] = static_cast<int>(rng() % 10);
      sum += d[i] * (10 - i);
    }
    int check = 11 - sum % 11;
    if (check == 11) check = 0;
    if (check == 10) continue;
    d[9] = check;
    std::string s;
    for (int v : d) s.push_back(static_cast<char>('0' + v));
    return s;
  }
}

void generate(const fs::path& path, std::uint64_t rows) {
  std::mt19937_64 rng(42);
  std::ofstream out(path, std::ios::binary);
  out << "id,nhs_number,mother_nhs,name,postcode,admitted,ward,cost,notes\n";
  std::string line;
  for (std::uint64_t i = 0; i < rows; ++i) {
    line.clear();
    line += std::to_string(i + 1) + "," + nhs_number(rng) + "," + nhs_number(rng) + ",Patient " +
            std::to_string(rng() % 100000) + ",SW1A " + std::to_string(rng() % 10) + "AA,2024-0" +
            std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 10) + ",Ward " +
            std::to_string(rng() % 40) + "," + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) +
            ",\"note, with comma\"\n";
    out << line;
  }
}

std::vector<records::ColumnConfig> columns(bool protect) {
  const char* names[] = {"id", "nhs_number", "mother_nhs", "name", "postcode", "admitted", "ward", "cost", "notes"};
  std::vector<records::ColumnConfig> cols;
  for (const char* n : names) {
    records::ColumnConfig c;
    c.name = n;
    c.should_import = true;
    if (protect && (c.name == "nhs_number" || c.name == "mother_nhs")) {
      c.should_pseudonymize = true;
      c.anon_pattern = records::AnonPattern::NhsNumber;
    }
    cols.push_back(std::move(c));
  }
  return cols;
}

// Keys made here: the benchmark measures the export, not the key service.
exporter::KeyServices local_keys() {
  static const std::vector<std::uint8_t> key(32, 5);
  exporter::KeyServices k;
  k.setup_encryption = [](const protect::ExportKeyRequest&) -> std::expected<protect::ExportEncryption, std::string> {
    protect::ExportEncryption e;
    e.context.cipher = std::make_shared<const crypto::CellCipher>(*crypto::new_aes256_cipher(key));
    e.context.key_id = "bench";
    return e;
  };
  k.prepare_pseudonymiser = [](const protect::PseudonymiserRequest&)
      -> std::expected<protect::Pseudonymiser, std::string> {
    return protect::build_pseudonymiser(std::span<const std::uint8_t>(key), std::span<const std::uint8_t>(key));
  };
  return k;
}

struct Outcome {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// Runs `work` in a child process (or `argv` as a program) and measures it.
Outcome measure(const std::function<bool()>& work, const std::vector<std::string>& argv = {}) {
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (argv.empty()) {
    pid = ::fork();
    if (pid == 0) std::_Exit(work() ? 0 : 1);
  } else {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid < 0) return {};
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.peak_kb = ru.ru_maxrss;
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return o;
}

void report(const char* name, std::uint64_t rows, std::uint64_t bytes, const Outcome& o) {
  if (!o.ok) {
    std::printf("%-34s failed or not available\n", name);
    return;
  }
  std::printf("%-34s %8.2f s %12.0f rows/s %9.1f MB/s %9.1f MB peak RSS\n", name, o.seconds, rows / o.seconds,
              bytes / o.seconds / 1e6, o.peak_kb / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const fs::path dir = fs::temp_directory_path() / ("kv-export-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "in.csv";
  const fs::path small = dir / "small.csv";
  generate(input, rows);
  generate(small, rows / 4);
  const std::uint64_t bytes = fs::file_size(input);
  std::printf("export benchmark: %llu rows, %.1f MB input (one core)\n", static_cast<unsigned long long>(rows),
              bytes / 1e6);

  auto csv_export = [&](const fs::path& in, bool protect) {
    return [&, in, protect] {
      records::StreamingExportConfig c;
      c.input_file_path = in.string();
      c.output_file_path = (dir / "out.csv").string();
      c.delimiter = ",";
      c.has_headers = true;
      c.include_headers = true;
      c.columns = columns(protect);
      return exporter::export_csv_file(c, local_keys(), {}).success;
    };
  };
  auto ndjson_export = [&](bool protect) {
    return [&, protect] {
      records::NdjsonExportConfig c;
      c.input_file_path = input.string();
      c.output_file_path = (dir / "out.ndjson").string();
      c.delimiter = ",";
      c.has_headers = true;
      c.columns = columns(protect);
      return exporter::export_ndjson_file(c, local_keys(), {}).success;
    };
  };

  report("cp", rows, bytes, measure({}, {"cp", input.string(), (dir / "copy.csv").string()}));
  const Outcome mlr = measure({}, {"mlr", "--icsv", "--ojsonl", "cat", input.string()});
  report("mlr --icsv --ojsonl cat", rows, bytes, mlr);
  const Outcome plain_csv = measure(csv_export(input, false));
  report("CSV -> CSV, plain", rows, bytes, plain_csv);
  const Outcome plain_nd = measure(ndjson_export(false));
  report("CSV -> NDJSON, plain", rows, bytes, plain_nd);
  report("CSV -> CSV, 2 NHS columns sealed", rows, bytes, measure(csv_export(input, true)));
  report("CSV -> NDJSON, 2 NHS columns sealed", rows, bytes, measure(ndjson_export(true)));
  const Outcome quarter = measure(csv_export(small, false));
  report("CSV -> CSV, plain, quarter file", rows / 4, fs::file_size(small), quarter);
  if (mlr.ok && plain_nd.ok)
    std::printf("plain NDJSON export vs Miller: %.1fx the rows/s (goal: 5x)\n", mlr.seconds / plain_nd.seconds);
  if (plain_csv.ok && quarter.ok)
    std::printf("peak memory, full file vs quarter file: %.1f MB vs %.1f MB\n", plain_csv.peak_kb / 1024.0,
                quarter.peak_kb / 1024.0);
  fs::remove_all(dir);
  return 0;
}
