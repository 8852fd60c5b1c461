// Throughput and peak memory of decrypting an exported CSV file: a generated extract whose two NHS
// number columns are sealed, decrypted on one core and on every core, beside copying the file and
// syncing the copy (`cp` + `sync`: what reading, writing and fsync of the bytes cost), with the
// machine's load. Each run happens in a child process; its peak resident memory and CPU time come
// from the kernel.
// Usage: decrypt_bench [rows]   (default 2,000,000 rows)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/child_run.h"
#include "common/nhs_number.h"
#include "crypto/cell_cipher.h"
#include "decrypt/csv_decrypt.h"
#include "env/env.h"
#include "parallel/cpu_budget.h"
#include "support/test_services.h"

namespace {

using namespace kv;
namespace fs = std::filesystem;

using bench::load_average;
using bench::measure;
using bench::nhs_number;
using bench::Outcome;

const crypto::CellCipher& cipher() {
  static const auto c = *crypto::new_aes256_cipher(std::vector<std::uint8_t>(32, 5));
  return c;
}

// The export benchmark's extract with both NHS number columns sealed, as an export writes them.
void generate(const fs::path& path, std::uint64_t rows) {
  std::mt19937_64 rng(42);
  std::ofstream out(path, std::ios::binary);
  out << "id,nhs_number,mother_nhs,name,postcode,admitted,ward,cost,notes\n";
  for (std::uint64_t i = 0; i < rows; ++i)
    out << i + 1 << ',' << *crypto::encrypt_text(cipher(), nhs_number(rng)) << ','
        << *crypto::encrypt_text(cipher(), nhs_number(rng)) << ",Patient " << rng() % 100000 << ",SW1A " << rng() % 10
        << "AA,2024-0" << 1 + rng() % 9 << "-1" << rng() % 10 << ",Ward " << rng() % 40 << ',' << rng() % 100000 << '.'
        << rng() % 100 << ",\"note, with comma\"\n";
}

// One row: wall, rows/s, MB/s of input, CPU time, peak memory and the machine's load when it ended.
void report(const std::string& name, std::uint64_t rows, std::uint64_t bytes, const Outcome& o) {
  if (!o.ok) {
    std::printf("%-40s failed or not available\n", name.c_str());
    return;
  }
  std::printf("%-40s %7.2f s %10.0f rows/s %8.1f MB/s | %7.2f s cpu %10.0f rows/cpu-s | %7.1f MB peak | load %5.1f\n",
              name.c_str(), o.seconds, rows / o.seconds, bytes / o.seconds / 1e6, o.cpu_seconds,
              o.cpu_seconds > 0 ? rows / o.cpu_seconds : 0.0, o.peak_kb / 1024.0, load_average());
}

bool decrypt_file(const fs::path& in, const fs::path& out, unsigned threads, std::uint64_t rows) {
  const decrypt::DecryptLayout layout{',', true, {"nhs_number", "mother_nhs"}};
  decrypt::DecryptTuning tuning;
  tuning.threads = threads;
  test::TestServices services;
  std::uint64_t events = 0;
  auto done = decrypt::decrypt_csv_file(
      cipher(), in.string(), out.string(), layout, [&](const records::DecryptProgress&) { ++events; }, 1, 1,
      services.view, tuning);
  return done && done->rows_written == rows && done->cells_unopened == 0 && events > 0;
}

}  // namespace

int main(int argc, char** argv) {
  kv::env::read_system_files_on(kv::env::Env::posix());  // the CPU budget reads the cgroup files
  const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  const fs::path dir = fs::temp_directory_path() / ("kv-decrypt-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "sealed.csv", output = dir / "plain.csv";
  generate(input, rows);
  const std::uint64_t bytes = fs::file_size(input);
  std::printf("decryption benchmark: %llu rows, 2 sealed columns, %.1f MB input, %u cores; load average %.1f\n",
              static_cast<unsigned long long>(rows), bytes / 1e6, kv::parallel::cpu_threads(), load_average());

  const Outcome cp_sync =
      measure({}, {"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", input.string(), (dir / "copy.csv").string()});
  report("cp + sync", rows, bytes, cp_sync);
  fs::remove(dir / "copy.csv");
  // Each decryption starts without the file an earlier one wrote.
  Outcome got[2];
  const char* names[2] = {"decrypt, 1 core", "decrypt, all cores"};
  for (unsigned i = 0; i < 2; ++i) {
    fs::remove(output);
    got[i] = measure([&] { return decrypt_file(input, output, i == 0 ? 1 : 0, rows); });
    report(names[i], rows, bytes, got[i]);
  }
  std::printf("\nratios (wall time)\n");
  if (got[0].ok && got[1].ok)
    std::printf("  %-62s %6.2fx faster than 1 core\n", names[1], got[0].seconds / got[1].seconds);
  for (const auto& o : got)
    if (o.ok && cp_sync.ok)
      std::printf("  %-62s %6.2fx of cp + sync\n", (&o == got ? names[0] : names[1]), o.seconds / cp_sync.seconds);
  fs::remove_all(dir);
  return 0;
}
