// Throughput and peak memory of the file exports on a generated CSV file: CSV to CSV and CSV to
// NDJSON, all columns plain and with two pseudonymised NHS-number columns (hash, token, sealed
// value), on one core and on every core, beside a plain copy of the file, one plain read of it and
// Miller's CSV to JSON-lines conversion, and copying the file and syncing the copy (`cp` + `sync`:
// what reading, writing and fsync of the bytes cost), with the ratios between them and the goals; then the per-cell
// crypto beside `openssl speed` for the same sizes, and the processor time used while idle after an export. Each run
// happens in a child process; its peak resident memory and CPU time come from the kernel. Then files holding one long
// quoted record (32 MiB and 63 MiB) exported on one core and on every core: all cores must take no longer than one and
// hold no more than that record beside it. Usage: export_bench [rows [job]]   (default 2,000,000 rows; a quarter-size
// file shows that memory is flat). With a job (part of its name, such as "NDJSON, plain, 1"; "notes: " before it for
// the rows with clinical notes), runs only that export, in this process, on a generated file kept for the next run: for
// profiling; "command" runs only the export command as the page runs it (below) and the idle check after an export.
// `export_bench long` runs only the long records. The CSV -> NDJSON export, plain and keyed, is also timed as the page
// runs it, through the program's own dispatcher in a process of its own, on every core and on two, beside the machine's
// limit: on the generated extract and on as many bytes of rows whose last field is a clinical
// note (quoted free text of up to thirty sentences with line breaks, doubled quotes and letters
// of other alphabets), each pair with the machine's load and the share other work took. Then fifty
// exports in one session of the dispatcher, with its address space and resident memory
// (`export_bench session` runs only that).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/child_run.h"
#include "common/nhs_number.h"
#include "crypto/cell_cipher.h"
#include "crypto/keyed_hash.h"
#include "env/env.h"
#include "export/file_export.h"
#include "parallel/cpu_budget.h"
#include "protect/pseudonymiser.h"
#include "support/invoke_session.h"
#include "support/test_services.h"

// Keeps a measured result alive so the work is not optimised away.
static volatile std::size_t bench_sink_value;
static void benchmark_sink(std::size_t v) { bench_sink_value = v; }

namespace {

using namespace kv;
namespace fs = std::filesystem;

using bench::nhs_number;

constexpr const char* kHeader = "id,nhs_number,mother_nhs,name,postcode,admitted,ward,cost,notes\n";

// One row of the generated extract, with `note` as its last field.
std::string row_line(std::mt19937_64& rng, std::uint64_t i, const std::string& note = "\"note, with comma\"") {
  return std::to_string(i + 1) + "," + nhs_number(rng) + "," + nhs_number(rng) + ",Patient " +
         std::to_string(rng() % 100000) + ",SW1A " + std::to_string(rng() % 10) + "AA,2024-0" +
         std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 10) + ",Ward " + std::to_string(rng() % 40) +
         "," + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) + "," + note + "\n";
}

void generate(const fs::path& path, std::uint64_t rows) {
  std::mt19937_64 rng(42);
  std::ofstream out(path, std::ios::binary);
  out << kHeader;
  for (std::uint64_t i = 0; i < rows; ++i) out << row_line(rng, i);
}

// A note as clinicians type them: one to thirty sentences of free text with commas, doubled
// quotes, line breaks, units and names in other alphabets, quoted; one in ten a few plain words.
std::string clinical_note(std::mt19937_64& rng) {
  static const char* const kSentences[] = {
      "Patient seen on the ward round, alert and orientated",
      "Complains of chest pain radiating to the left arm, worse on exertion",
      "BP 142/88, HR 96, temp 37.8\u00b0C, SpO2 94% on air",
      "Plan: repeat bloods (FBC, U&E, CRP) in 48 hours",
      "Daughter says he was \"\"more confused than usual\"\" over the weekend",
      "Reviewed by Dr M\u00fcller \u2013 agrees with plan",
      "No known drug allergies",
      "Wound clean and dry; dressing changed, no signs of infection",
      "Discharged home with district nurse follow-up on Monday",
      "Medication: paracetamol 1 g QDS, amoxicillin 500 mg TDS for 5/7",
      "Pain score 6/10, improved to 3/10 after analgesia",
      "Mobilising with a frame; physio to review, OT referral sent",
      "Spoke to the GP surgery re: warfarin dose, INR 2.4",
      "Bloods: Hb 98 g/L, WCC 13.2, CRP 84, creatinine 112 \u00b5mol/L",
      "Family aware and happy with the plan, questions answered",
      "Seen by the \u00abequipe mobile\u00bb, na\u00efve to opioids, start low",
  };
  constexpr std::size_t kCount = sizeof kSentences / sizeof kSentences[0];
  if (rng() % 10 == 0) return "No change";
  std::string note = "\"";
  const std::size_t sentences = 1 + rng() % 30;
  for (std::size_t i = 0; i < sentences; ++i) {
    if (i > 0) note += rng() % 4 == 0 ? "\n" : ". ";
    note += kSentences[rng() % kCount];
  }
  return note + ".\"";
}

// Rows whose last field is such a note, `bytes` of them or a little more: how many there are.
std::uint64_t generate_notes(const fs::path& path, std::uint64_t bytes) {
  std::mt19937_64 rng(11);
  std::ofstream out(path, std::ios::binary);
  out << kHeader;
  std::uint64_t rows = 0;
  for (std::uint64_t written = 0; written < bytes; ++rows) {
    const std::string line = row_line(rng, rows, clinical_note(rng));
    out << line;
    written += line.size();
  }
  return rows;
}

// A hospital's admissions extract as trusts send them: a row number, an NHS number, a postcode,
// the admission's date and time to the second, a ward, a cost with two decimals and a note of a
// few words, about one in five quoted for the commas inside it; `rows` of them.
void generate_admissions(const fs::path& path, std::uint64_t rows) {
  static const char* const kWards[] = {"AMU",         "Ward 7B",       "Cardiology", "Elderly Care", "Ward 12",
                                       "Respiratory", "Surgical Unit", "Maternity",  "Ward 3A",      "Stroke Unit"};
  static const char* const kPhrases[] = {
      "Admitted via A&E",       "chest pain",       "elective procedure", "no complications",
      "follow up 6/52",         "discharged home",  "fall at home",       "seen by physio",
      "allergic to penicillin", "referred by GP",   "needs interpreter",  "IV antibiotics started",
      "bloods taken",           "awaiting CT head", "NBM from midnight",  "family informed",
      "pain controlled",        "mobilising well",  "for review by SpR",  "sats 94% on air"};
  static const char* const kAreas[] = {"LS", "M", "B", "S", "NE", "BS", "CF", "EH", "G", "L", "NG", "OX", "SW", "YO"};
  constexpr std::size_t kPhraseCount = sizeof kPhrases / sizeof kPhrases[0];
  std::mt19937_64 rng(23);
  std::ofstream out(path, std::ios::binary);
  out << "id,nhs_number,postcode,admitted,ward,cost,notes\n";
  char when[32], cost[24];
  std::string line;
  for (std::uint64_t i = 0; i < rows; ++i) {
    line = std::to_string(i + 1) + "," + nhs_number(rng) + "," + kAreas[rng() % 14] + std::to_string(1 + rng() % 19) +
           " " + std::to_string(rng() % 10) + static_cast<char>('A' + rng() % 26) +
           static_cast<char>('A' + rng() % 26) + ",";
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(2018 + rng() % 7),
                  static_cast<int>(1 + rng() % 12), static_cast<int>(1 + rng() % 28), static_cast<int>(rng() % 24),
                  static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
    std::snprintf(cost, sizeof cost, "%llu.%02d", static_cast<unsigned long long>(rng() % 20000),
                  static_cast<int>(rng() % 100));
    line += std::string(when) + "," + kWards[rng() % 10] + "," + cost + ",";
    const bool quoted = rng() % 100 < 19;
    std::string note =
        std::string(kPhrases[rng() % kPhraseCount]) + (quoted ? ", " : " and ") + kPhrases[rng() % kPhraseCount];
    if (rng() % 4 == 0) note += std::string(quoted ? ", " : "; ") + kPhrases[rng() % kPhraseCount];
    line += quoted ? "\"" + note + "\"" : note;
    out << line << '\n';
  }
}

// Ordinary rows around one record whose quoted note holds `bytes` of text: lines with commas,
// doubled quotes and line breaks, as a pasted letter would be. Without `bytes`, the same rows with
// a short note there.
void generate_long_record(const fs::path& path, std::size_t bytes) {
  std::mt19937_64 rng(7);
  std::ofstream out(path, std::ios::binary);
  out << kHeader;
  for (std::uint64_t i = 0; i < 1000; ++i) out << row_line(rng, i);
  std::string note = "\"";
  for (std::uint64_t i = 0; note.size() < bytes; ++i)
    note += "Line " + std::to_string(i) + ": seen on the ward, said \"\"fine\"\", then discharged, with notes\n";
  if (bytes > 1) note.resize(bytes - 1);
  note += "\"";
  out << row_line(rng, 1000, note);
  for (std::uint64_t i = 1001; i < 2001; ++i) out << row_line(rng, i);
}

// The columns of a data set and those of them that hold NHS numbers.
struct Shape {
  std::vector<std::string> names;
  std::vector<std::string> nhs;
};
const Shape kExtract = {{"id", "nhs_number", "mother_nhs", "name", "postcode", "admitted", "ward", "cost", "notes"},
                        {"nhs_number", "mother_nhs"}};
const Shape kAdmissions = {{"id", "nhs_number", "postcode", "admitted", "ward", "cost", "notes"}, {"nhs_number"}};

std::vector<records::ColumnConfig> columns(bool protect, const Shape& shape = kExtract) {
  std::vector<records::ColumnConfig> cols;
  for (const std::string& n : shape.names) {
    records::ColumnConfig c;
    c.name = n;
    c.should_import = true;
    if (protect && std::ranges::find(shape.nhs, n) != shape.nhs.end()) {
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
  k.prepare_pseudonymiser =
      [](const protect::PseudonymiserRequest&) -> std::expected<protect::Pseudonymiser, std::string> {
    return protect::build_pseudonymiser(std::span<const std::uint8_t>(key), std::span<const std::uint8_t>(key));
  };
  return k;
}

using bench::load_average;
using bench::measure;
using bench::Outcome;

// One row: wall, rows/s, MB/s of input, CPU time, peak memory and the machine's load when it ended.
void report(const std::string& name, std::uint64_t rows, std::uint64_t bytes, const Outcome& o) {
  if (!o.ok) {
    std::printf("%-48s failed or not available\n", name.c_str());
    return;
  }
  std::printf("%-48s %7.2f s %10.0f rows/s %8.1f MB/s | %7.2f s cpu %10.0f rows/cpu-s | %7.1f MB peak | load %5.1f\n",
              name.c_str(), o.seconds, rows / o.seconds, bytes / o.seconds / 1e6, o.cpu_seconds,
              o.cpu_seconds > 0 ? rows / o.cpu_seconds : 0.0, o.peak_kb / 1024.0, load_average());
}

// One plain pass over the file through a buffer of the export's size: what reading alone costs.
bool read_once(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buf(1 << 20);
  std::uint64_t lines = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) return ::close(fd), false;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) lines += buf[static_cast<std::size_t>(i)] == '\n';
  }
  ::close(fd);
  return lines > 0;
}

// The machine's limit for one export: read its input once, write as many bytes as the export wrote
// to a new file and wait for them on the disk. CPU work on the rows is all that the export adds.
bool read_write_sync(const fs::path& input, const fs::path& out, std::uint64_t out_bytes) {
  if (!read_once(input)) return false;
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> buf(1 << 20, 'x');
  for (std::uint64_t left = out_bytes; left > 0;) {
    const ssize_t n = ::write(fd, buf.data(), std::min<std::uint64_t>(left, buf.size()));
    if (n <= 0) return ::close(fd), false;
    left -= static_cast<std::uint64_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

// Operations per second of `op` over about half a second.
// Counted in this thread's CPU time, as `openssl speed` counts its own (user time), so that a busy
// machine does not tilt the comparison.
template <class F>
double ops_per_second(F op) {
  auto cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
  };
  const double t0 = cpu();
  std::uint64_t n = 0;
  double s = 0;
  do {
    for (int i = 0; i < 4096; ++i) op();
    n += 4096;
    s = cpu() - t0;
  } while (s < 0.5);
  return n / s;
}

// OpenSSL's own rate for 16-byte inputs: the last line of `openssl speed` gives thousands of bytes/s.
double openssl_ops_per_second(const std::string& args) {
  FILE* f = ::popen(("openssl speed -seconds 1 " + args + " -bytes 16 2>/dev/null").c_str(), "r");
  if (!f) return 0;
  char line[512];
  std::string last;
  while (std::fgets(line, sizeof line, f)) last = line;
  ::pclose(f);
  const auto sp = last.find_last_of(' ');
  if (sp == std::string::npos) return 0;
  return std::strtod(last.c_str() + sp + 1, nullptr) * 1000.0 / 16.0;
}

// The per-cell crypto beside OpenSSL's own speed for the same 16-byte sizes, on one core.
void crypto_rates() {
  static const std::vector<std::uint8_t> key(32, 5);
  const auto cipher = *crypto::new_aes256_cipher(key);
  const crypto::KeyedHash hash(key);
  const std::string cell = "943 476 5919 (x)";  // 16 bytes
  const double seal = ops_per_second([&] { benchmark_sink(crypto::encrypt_text(cipher, cell)->size()); });
  const double mac = ops_per_second([&] { benchmark_sink(hash.mac(cell)[0]); });
  const double ossl_gcm = openssl_ops_per_second("-aead -evp aes-256-gcm");
  const double ossl_mac = openssl_ops_per_second("-hmac sha256");
  std::printf("\nper-cell crypto, 16-byte values, one core (ours: whole cell incl. nonce and base64)\n");
  std::printf("  %-40s %10.0f /s   openssl speed -aead -evp aes-256-gcm: %10.0f /s  (%.2fx)\n", "seal (AES-256-GCM)",
              seal, ossl_gcm, ossl_gcm > 0 ? seal / ossl_gcm : 0.0);
  std::printf("  %-40s %10.0f /s   openssl speed -hmac sha256:           %10.0f /s  (%.2fx)\n",
              "keyed hash (HMAC-SHA-256)", mac, ossl_mac, ossl_mac > 0 ? mac / ossl_mac : 0.0);
}

// The CSV to CSV export of the benchmarks: every column, with a header line.
records::StreamingExportConfig csv_export(const fs::path& in, const fs::path& out, bool protect) {
  records::StreamingExportConfig c;
  c.input_file_path = in.string();
  c.output_file_path = out.string();
  c.delimiter = ",";
  c.has_headers = true;
  c.include_headers = true;
  c.columns = columns(protect);
  return c;
}

bool export_long(const fs::path& dir, const fs::path& in, unsigned threads) {
  exporter::ExportTuning tuning;
  tuning.threads = threads;
  test::TestServices services;
  return exporter::export_csv_file(csv_export(in, dir / "out.csv", false), local_keys(), {}, services.view, tuning)
      .success;
}

// Exports of a file holding one long quoted record, on one core and on every core: the time and
// the memory of all cores against one. Each export runs five times (the best time, the highest
// peak), as the machine may be busy with other work. Beside each, a file of as many bytes of ordinary rows shows what
// every core holds for its blocks in flight anyway.
void long_records(const fs::path& dir) {
  std::printf("\nlong quoted records (CSV -> CSV, plain; the record's note holds line breaks; best of 5)\n");
  auto run = [&](const fs::path& in, unsigned threads) {
    Outcome best;
    for (int i = 0; i < 5; ++i) {
      fs::remove(dir / "out.csv");
      const Outcome o = measure([&] { return export_long(dir, in, threads); });
      if (!o.ok) return o;
      if (i == 0 || o.seconds < best.seconds)
        best = Outcome{o.seconds, o.cpu_seconds, o.system_seconds, std::max(best.peak_kb, o.peak_kb), true};
      else
        best.peak_kb = std::max(best.peak_kb, o.peak_kb);
    }
    fs::remove(dir / "out.csv");
    return best;
  };
  for (std::size_t mib : {32u, 63u}) {
    const std::size_t record = mib << 20;
    const fs::path plain = dir / "plain.csv", in = dir / "long.csv";
    std::uint64_t plain_rows = 0;
    {
      std::mt19937_64 rng(7);
      std::ofstream out(plain, std::ios::binary);
      out << kHeader;
      for (std::uint64_t written = 0; written < record + (1 << 20); ++plain_rows) {
        const std::string line = row_line(rng, plain_rows);
        out << line;
        written += line.size();
      }
    }
    generate_long_record(in, record);
    const Outcome base[2] = {run(plain, 1), run(plain, 0)};
    const Outcome o[2] = {run(in, 1), run(in, 0)};
    const std::string size = std::to_string(mib) + " MiB";
    report("  " + size + " of ordinary rows, 1 core", plain_rows, fs::file_size(plain), base[0]);
    report("  " + size + " of ordinary rows, all cores", plain_rows, fs::file_size(plain), base[1]);
    report("  " + size + " record, 1 core", 2001, fs::file_size(in), o[0]);
    report("  " + size + " record, all cores", 2001, fs::file_size(in), o[1]);
    fs::remove(plain);
    fs::remove(in);
    if (!o[0].ok || !o[1].ok || !base[0].ok || !base[1].ok) continue;
    const std::string what = size + " record, all cores";
    std::printf("  %-62s %6.2fx of 1 core's time (goal: at most 1.00x) %s\n", what.c_str(), o[1].seconds / o[0].seconds,
                o[1].seconds <= o[0].seconds ? "ok" : "MISSED");
    const double extra = (o[1].peak_kb - o[0].peak_kb) / 1024.0, anyway = (base[1].peak_kb - base[0].peak_kb) / 1024.0;
    std::printf(
        "  %-62s %+7.1f MB peak beside 1 core's, %+.1f MB for ordinary rows: %+.1f MB for the record "
        "(goal: at most the record, %zu MB) %s\n",
        what.c_str(), extra, anyway, extra - anyway, record >> 20,
        extra - anyway <= static_cast<double>(record >> 20) ? "ok" : "MISSED");
  }
}

// One input of the export command's comparisons.
struct CommandInput {
  std::string name;
  fs::path path;
  std::uint64_t rows = 0;
  const Shape* shape = &kExtract;
};

// Runs of two jobs in turn, the median of each side, and how much of their processors' time other
// work took. Where other work took more than a tenth of a pair's, both were slowed alike and the
// pair is left out; a comparison left with fewer than three pairs is void.
struct Paired {
  Outcome a, b;         // the medians by wall time (peak memory: the highest of the runs)
  double a_system = 0;  // the medians of the kernel's time
  double b_system = 0;
  double others = 0;  // the median share other work took
  std::size_t clean = 0, runs = 0;
  bool void_pairs = true;
};

// `a` and `b` run in turn `n` times on the processors `cpus` (all: empty); each says whether its
// run may count. `between` runs before each of them (outside the clock).
Paired run_pairs(int n, const std::vector<int>& cpus, const std::function<Outcome()>& a,
                 const std::function<Outcome()>& b, const std::function<void()>& between) {
  struct Pair {
    Outcome a, b;
    double others = 0;  // the larger share other work took of the two runs' processors
  };
  std::vector<Pair> pairs;
  for (int run = 0; run < n; ++run) {
    Pair p;
    between();
    const bench::OtherWork a_others(cpus);
    p.a = a();
    p.others = a_others.share(p.a.cpu_seconds);
    between();
    const bench::OtherWork b_others(cpus);
    p.b = b();
    p.others = std::max(p.others, b_others.share(p.b.cpu_seconds));
    pairs.push_back(p);
    if (!p.a.ok || !p.b.ok) break;
  }
  Paired r;
  std::vector<Pair> clean;
  for (const Pair& p : pairs)
    if (p.others <= bench::kOthersVoid) clean.push_back(p);
  r.clean = clean.size();
  r.runs = pairs.size();
  r.void_pairs = clean.size() < 3;
  const std::vector<Pair>& used = r.void_pairs ? pairs : clean;
  auto median = [&](Outcome Pair::*which, double& system) {
    std::vector<Outcome> runs;
    std::vector<double> systems;
    for (const Pair& p : used) runs.push_back(p.*which), systems.push_back((p.*which).system_seconds);
    std::sort(runs.begin(), runs.end(), [](const Outcome& x, const Outcome& y) { return x.seconds < y.seconds; });
    std::sort(systems.begin(), systems.end());
    system = systems[systems.size() / 2];
    Outcome m = runs[runs.size() / 2];
    for (const Outcome& o : runs) m.ok = m.ok && o.ok, m.peak_kb = std::max(m.peak_kb, o.peak_kb);
    return m;
  };
  r.a = median(&Pair::a, r.a_system);
  r.b = median(&Pair::b, r.b_system);
  std::vector<double> shares;
  for (const Pair& p : pairs) shares.push_back(p.others);
  std::sort(shares.begin(), shares.end());
  r.others = shares[shares.size() / 2];
  return r;
}

// "ok"/"MISSED" with the pairs clear of other work, or why the comparison is void.
std::string pair_verdict(const Paired& p, bool met) {
  char verdict[160];
  if (p.void_pairs)
    std::snprintf(verdict, sizeof verdict, "void: other work took %.0f%% of its processors' time (median of the pairs)",
                  100 * p.others);
  else
    std::snprintf(verdict, sizeof verdict, "%s (%zu of %zu pairs clear of other work, median share %.0f%%)",
                  met ? "ok" : "MISSED", p.clean, p.runs, 100 * p.others);
  return verdict;
}

// The export command as the page sends it, run through the program's own dispatcher
// (bench-tools/command_driver), writing `out`.
class CommandRunner {
 public:
  CommandRunner(const fs::path& dir, const fs::path& out) : dir_(dir), out_(out) {
    ::setenv("XDG_DATA_HOME", (dir / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "xdg-config").c_str(), 1);
  }
  static fs::path driver() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench-tools" / "command_driver";
  }
  // Every column as text; `keyed`: the NHS number columns anonymised under the run's key, as the
  // page sends it (the keyed hash of each number). `prefix` goes before the driver (taskset).
  Outcome run(const CommandInput& input, bool keyed, const std::vector<std::string>& prefix = {}) {
    std::string cols;
    for (const auto& c : columns(false, *input.shape)) {
      const bool hashed = keyed && std::ranges::find(input.shape->nhs, c.name) != input.shape->nhs.end();
      cols += std::string(cols.empty() ? "" : ",") + R"({"name":")" + c.name +
              R"(","should_import":true,"should_pseudonymize":false,)" +
              (hashed ? R"("should_anonymize":true,"anon_pattern":"nhs_number",)" : R"("should_anonymize":false,)") +
              R"("column_type":"string","nullable":true})";
    }
    const fs::path line = dir_ / "command.jsonl", answer = dir_ / "command.answer";
    std::ofstream(line) << R"({"id":1,"cmd":"streaming_ndjson_export","args":{"config":{"input_file_path":")"
                        << input.path.string() << R"(","output_file_path":")" << out_.string()
                        << R"(","delimiter":",","has_headers":true,"columns":[)" << cols << "]"
                        << (keyed ? R"(,"anonymise_key":")" + std::string(64, 'a') + '"' : std::string()) << "}}}\n";
    std::vector<std::string> argv = prefix;
    argv.push_back(driver().string());
    // The command's own time, as the driver measured it in its process: the process's start and
    // end are left out (its peak memory is the whole process's).
    const fs::path times = dir_ / "command.times";
    fs::remove(times);
    ::setenv("KV_COMMAND_TIMES", times.c_str(), 1);
    Outcome o = measure({}, argv, line.string(), answer.string());
    ::unsetenv("KV_COMMAND_TIMES");
    std::ifstream got(answer);
    const std::string reply((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
    o.ok = o.ok && reply.find("Successfully exported " + std::to_string(input.rows) + " rows") != std::string::npos;
    double wall = 0, user = 0, system = 0;
    if (!(std::ifstream(times) >> wall >> user >> system)) o.ok = false;
    o.seconds = wall;
    o.cpu_seconds = user + system;
    o.system_seconds = system;
    return o;
  }

 private:
  fs::path dir_, out_;
};

// The CSV -> NDJSON export as the page runs it: the program's dispatcher started for it, the
// command read, the input checked and counted, the rows exported, the output synced and renamed
// into place; all columns plain, and keyed; on every core and on two (taskset), each beside the
// machine's limit on the same cores (its input read, as many bytes written and synced), and the
// kernel's time of the two for the same bytes. Five pairs of each, with the machine's load and the
// share of its processors' time that other work took.
void command_exports(const fs::path& dir, const std::vector<CommandInput>& inputs) {
  const fs::path out = dir / "command.ndjson";
  const std::vector<int> cpus = bench::allowed_cpus();
  std::printf(
      "\nthe export command as the page runs it, timed in the driver's process from its line read to its answer "
      "(checks, the count, the export, fsync, rename; median of 5 pairs)\n");
  if (!fs::exists(CommandRunner::driver()) || cpus.size() < 2) {
    std::printf("  command driver or two processors not available\n");
    return;
  }
  CommandRunner command(dir, out);
  // The two processors: the last two this process may use, or those KV_BENCH_TWO_CPUS names ("4,5").
  std::vector<int> two = {cpus[cpus.size() - 2], cpus.back()};
  if (const char* named = std::getenv("KV_BENCH_TWO_CPUS"); named && std::strchr(named, ','))
    two = {std::atoi(named), std::atoi(std::strchr(named, ',') + 1)};
  // What the command's figures leave out: the dispatcher's process started (the program's
  // libraries loaded) and ended with no command.
  {
    std::vector<Outcome> starts;
    for (int run = 0; run < 5; ++run) starts.push_back(measure({}, {CommandRunner::driver().string()}, "/dev/null"));
    std::sort(starts.begin(), starts.end(), [](const Outcome& a, const Outcome& b) { return a.seconds < b.seconds; });
    const Outcome& m = starts[2];
    std::printf("  %-62s %6.3f s, %.3f s cpu of which %.3f s system (median of 5); load %.1f\n",
                "the dispatcher's process start and end alone", m.seconds, m.cpu_seconds, m.system_seconds,
                load_average());
  }
  for (const CommandInput& input : inputs) {
    const std::uint64_t bytes = fs::file_size(input.path);
    for (const bool all : {true, false})
      for (const bool keyed : {false, true}) {
        const std::string where =
            all ? "all cores" : "2 cores (taskset -c " + std::to_string(two[0]) + "," + std::to_string(two[1]) + ")";
        const std::string what = input.name + ", " + (keyed ? "keyed" : "plain") + ", " + where;
        std::vector<std::string> prefix;
        if (!all) prefix = {"taskset", "-c", std::to_string(two[0]) + "," + std::to_string(two[1])};
        std::uint64_t written = 0;
        std::error_code ec;
        const double load = load_average();
        const Paired p = run_pairs(
            5, all ? cpus : two,
            [&] {
              const Outcome o = command.run(input, keyed, prefix);
              written = fs::file_size(out, ec);
              return ec ? Outcome{} : o;
            },
            [&] {
              return measure([&] {
                if (!all) {
                  cpu_set_t set;
                  CPU_ZERO(&set);
                  for (int c : two) CPU_SET(c, &set);
                  if (::sched_setaffinity(0, sizeof set, &set) != 0) return false;
                }
                return read_write_sync(input.path, dir / "limit.out", written);
              });
            },
            [&] {
              fs::remove(out);
              fs::remove(dir / "limit.out");
              ::sync();
            });
        report("  read + write + fsync, " + what, input.rows, bytes, p.b);
        report("  command: CSV -> NDJSON, " + what, input.rows, bytes, p.a);
        if (!p.a.ok || !p.b.ok) continue;
        const double goal = (all ? 1.3 : 1.5) + (keyed ? 0.2 : 0.0);
        std::printf(
            "  %-62s %6.2fx of read + write + fsync of its bytes, %.2f cores busy (goal: within %.2fx) %s; load %.1f\n",
            ("command, " + what).c_str(), p.a.seconds / p.b.seconds, p.a.cpu_seconds / p.a.seconds, goal,
            pair_verdict(p, p.a.seconds <= goal * p.b.seconds).c_str(), load);
        // The kernel's time: reading the input (twice: the count, then the rows), writing the
        // output and syncing it, against reading once, writing as many bytes and syncing them.
        std::printf("  %-62s %6.2fx of the floor's (%.3f s vs %.3f s; goal: within 1.50x) %s\n",
                    ("system time, " + what).c_str(), p.b_system > 0 ? p.a_system / p.b_system : 0.0, p.a_system,
                    p.b_system, pair_verdict(p, p.a_system <= 1.5 * p.b_system).c_str());
      }
  }
  fs::remove(out);
}

// The export command against Miller on the first 400,000 rows of the admissions extract, each as a
// whole process on every core: CSV to JSON lines with every column as text, and with the NHS
// number hashed (ours: its keyed hash; Miller: its SHA-256). Miller writes its output to a file
// beside, without a sync.
void against_miller(const fs::path& dir, const CommandInput& input) {
  const fs::path out = dir / "command.ndjson", theirs = dir / "mlr.ndjson";
  std::printf("\nthe export command against Miller, %llu rows of %s (median of 5 pairs)\n",
              static_cast<unsigned long long>(input.rows), input.name.c_str());
  if (!fs::exists(CommandRunner::driver())) {
    std::printf("  command driver not available\n");
    return;
  }
  CommandRunner command(dir, out);
  const std::uint64_t bytes = fs::file_size(input.path);
  for (const bool keyed : {false, true}) {
    std::vector<std::string> mlr = {"mlr", "--icsv", "--ojsonl"};
    if (keyed)
      for (const std::string& c : input.shape->nhs)
        mlr.insert(mlr.end(), {"put", "$" + c + " = sha256($" + c + ")", "then"});
    mlr.push_back("cat");
    mlr.push_back(input.path.string());
    const double load = load_average();
    const Paired p = run_pairs(
        5, {}, [&] { return command.run(input, keyed); }, [&] { return measure({}, mlr, {}, theirs.string()); },
        [&] {
          fs::remove(out);
          fs::remove(theirs);
        });
    std::string shown;
    for (std::size_t i = 0; i + 1 < mlr.size(); ++i)
      shown += (i ? " " : "") + (mlr[i].find(' ') != std::string::npos ? "'" + mlr[i] + "'" : mlr[i]);
    report("  " + shown, input.rows, bytes, p.b);
    report(std::string("  command: CSV -> NDJSON, ") + (keyed ? "keyed" : "plain") + ", all cores", input.rows, bytes,
           p.a);
    if (p.a.ok && p.b.ok)
      std::printf("  %-62s %6.2fx Miller's speed, %.2f cores busy beside its %.2f (goal: at least 8x) %s; load %.1f\n",
                  (std::string("command vs mlr, ") + (keyed ? "NHS number hashed" : "plain")).c_str(),
                  p.b.seconds / p.a.seconds, p.a.cpu_seconds / p.a.seconds, p.b.cpu_seconds / p.b.seconds,
                  pair_verdict(p, p.b.seconds >= 8 * p.a.seconds).c_str(), load);
  }
  fs::remove(out);
  fs::remove(theirs);
}

// Whether the pool's threads spin once an export has ended: an export on every core in a process
// of its own, then half a second of nothing, and the processor time the process used meanwhile.
void idle_after_export(const std::function<bool()>& export_once) {
  std::fflush(stdout);  // the child prints: nothing of this process's may be left to print twice
  const Outcome o = measure([&] {
    if (!export_once()) return false;
    timespec a{}, b{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    const double ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
    std::printf("  %-62s %6.1f ms of processor time (goal: none, no thread spins) %s\n",
                "idle for 0.5 s after an export on every core", ms, ms < 5.0 ? "ok" : "MISSED");
    std::fflush(stdout);
    return true;
  });
  if (!o.ok) std::printf("  idle after an export: the export failed\n");
}

// What /proc/PID/status says of a process's memory: its address space (VmSize) and the most it
// held (VmPeak), its resident memory (VmRSS) and the most of that (VmHWM), in KiB.
struct ProcessMemory {
  long size_kb = 0, peak_kb = 0, resident_kb = 0, resident_peak_kb = 0;
};

ProcessMemory process_memory(pid_t pid) {
  ProcessMemory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    const auto value = [&] { return std::atol(line.c_str() + line.find(':') + 1); };
    if (line.starts_with("VmSize:")) m.size_kb = value();
    if (line.starts_with("VmPeak:")) m.peak_kb = value();
    if (line.starts_with("VmRSS:")) m.resident_kb = value();
    if (line.starts_with("VmHWM:")) m.resident_peak_kb = value();
  }
  return m;
}

// Fifty exports in one session of the program's dispatcher (bench-tools/command_driver), CSV -> CSV
// of 20,000 rows each: one after another, then, in a second session, fifty at once; its address space
// and resident memory after the first export and after the last. What a session's threads and the
// allocator's arenas reserve stays reserved while it lives, and a session under an address-space
// limit (`ulimit -v`) is refused threads and memory past it.
void fifty_exports(const fs::path& dir) {
  std::printf("\nfifty exports in one session of the command driver (CSV -> CSV, 20,000 rows each), %u cores\n",
              kv::parallel::cpu_threads());
  if (!fs::exists(CommandRunner::driver())) {
    std::printf("  command driver not available\n");
    return;
  }
  const fs::path in = dir / "session.csv";
  {
    std::ofstream csv(in);
    csv << "id,name,score\n";
    for (int i = 0; i < 20'000; ++i) csv << i << ",name " << i << ',' << i << ".5\n";
  }
  const std::string columns =
      R"([{"name":"id","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"integer","nullable":true},)"
      R"({"name":"name","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"string","nullable":true},)"
      R"({"name":"score","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"decimal","nullable":true}])";
  auto line = [&](int i) {
    return R"({"id":"e)" + std::to_string(i) +
           R"(","cmd":"streaming_csv_export","args":{"config":{"input_file_path":")" + in.string() +
           R"(","output_file_path":")" + (dir / ("session-" + std::to_string(i) + ".csv")).string() +
           R"(","delimiter":",","has_headers":true,"include_headers":true,"columns":)" + columns + "}}}";
  };
  long worst_peak_kb = 0;
  for (const bool at_once : {false, true}) {
    test::InvokeSession session(CommandRunner::driver(), {"XDG_DATA_HOME=" + (dir / "xdg-data").string(),
                                                          "XDG_CONFIG_HOME=" + (dir / "xdg-config").string()});
    int written = 0;
    auto answered = [&](int i) {
      const auto got = session.answer("e" + std::to_string(i));
      written += got && got->find(R"("success":true)") != std::string::npos;
      return got.has_value();
    };
    ProcessMemory first;
    bool all_answered = true;
    for (int i = 0; i < 50; ++i) {
      session.send(line(i));
      if (!at_once) all_answered = answered(i) && all_answered;
      if (!at_once && i == 0) first = process_memory(session.pid());
    }
    for (int i = 0; at_once && i < 50; ++i) all_answered = answered(i) && all_answered;
    const ProcessMemory last = process_memory(session.pid());
    const bool exited = session.finish() == 0;
    for (int i = 0; i < 50; ++i) fs::remove(dir / ("session-" + std::to_string(i) + ".csv"));
    auto shown = [](const char* when, const ProcessMemory& m) {
      std::printf("  %-62s %7.1f MB address space (peak %7.1f MB), %6.1f MB resident (peak %6.1f MB)\n", when,
                  m.size_kb / 1024.0, m.peak_kb / 1024.0, m.resident_kb / 1024.0, m.resident_peak_kb / 1024.0);
    };
    if (!at_once) shown("one after another, after the first export", first);
    shown(at_once ? "fifty at once, after the last export" : "one after another, after the fiftieth export", last);
    std::printf("  %-62s %d of 50 written%s\n", at_once ? "fifty at once" : "one after another", written,
                all_answered && exited ? "" : "; the driver failed");
    worst_peak_kb = std::max(worst_peak_kb, last.peak_kb);
  }
  std::printf("  %-62s %7.1f MB (goal: under 1024 MB, an address-space limit of 1 GiB) %s\n",
              "the sessions' peak address space", worst_peak_kb / 1024.0,
              worst_peak_kb > 0 && worst_peak_kb < 1024 * 1024 ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  kv::env::read_system_files_on(kv::env::Env::posix());  // the CPU budget reads the cgroup files
  // "session" runs only the fifty exports in one session.
  if (argc > 1 && std::string(argv[1]) == "session") {
    const fs::path dir = fs::temp_directory_path() / ("kv-export-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fifty_exports(dir);
    fs::remove_all(dir);
    return 0;
  }
  // "long" runs only the exports of long records.
  // "long MIB THREADS" runs that one export in this process (for profiling).
  if (argc > 1 && std::string(argv[1]) == "long") {
    const fs::path dir = fs::temp_directory_path() / ("kv-export-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (argc > 3) {
      generate_long_record(dir / "in.csv", std::strtoull(argv[2], nullptr, 10) << 20);
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = export_long(dir, dir / "in.csv", static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
      std::printf("%s in %.3f s\n", ok ? "done" : "failed",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    } else {
      long_records(dir);
    }
    fs::remove_all(dir);
    return 0;
  }
  const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  // A second argument runs only the export whose name holds it, in this process (for profiling).
  const std::string only = argc > 2 ? argv[2] : "";
  const fs::path dir = fs::temp_directory_path() / ("kv-export-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "in.csv";
  const fs::path small = dir / "small.csv";
  // Beside the generated extract, as many bytes of rows with clinical notes, and as many rows of an
  // admissions extract (its first 400,000 rows again for the comparison with Miller).
  const fs::path notes = dir / "notes.csv", admissions = dir / "admissions.csv";
  const fs::path admissions_400k = dir / "admissions-400k.csv";
  const std::uint64_t miller_rows = std::min<std::uint64_t>(rows, 400'000);
  std::uint64_t note_rows = 0;
  if (!only.empty()) {
    // Profiling runs reuse one generated file per row count (the notes' row count beside theirs).
    auto kept = [&](const std::string& kind, std::uint64_t n) {
      return fs::temp_directory_path() / ("kv-export-bench-" + kind + std::to_string(n) + ".csv");
    };
    const fs::path cached = kept("", rows), cached_notes = kept("notes-", rows);
    const fs::path cached_admissions = kept("admissions-", rows), cached_400k = kept("admissions-", miller_rows);
    if (!fs::exists(cached)) generate(cached, rows);
    if (!fs::exists(cached_notes) || !fs::exists(cached_notes.string() + ".rows")) {
      std::ofstream(cached_notes.string() + ".rows") << generate_notes(cached_notes, fs::file_size(cached));
    }
    std::ifstream(cached_notes.string() + ".rows") >> note_rows;
    if (!fs::exists(cached_admissions)) generate_admissions(cached_admissions, rows);
    if (!fs::exists(cached_400k)) generate_admissions(cached_400k, miller_rows);
    fs::create_symlink(cached, input);
    fs::create_symlink(cached_notes, notes);
    fs::create_symlink(cached_admissions, admissions);
    fs::create_symlink(cached_400k, admissions_400k);
  } else {
    generate(input, rows);
    generate(small, rows / 4);
    note_rows = generate_notes(notes, fs::file_size(input));
    generate_admissions(admissions, rows);
    generate_admissions(admissions_400k, miller_rows);
  }
  const std::uint64_t bytes = fs::file_size(input);
  const std::vector<CommandInput> command_inputs = {{"generated rows", input, rows},
                                                    {"clinical notes", notes, note_rows},
                                                    {"admissions", admissions, rows, &kAdmissions}};
  const CommandInput miller_input = {"admissions", admissions_400k, miller_rows, &kAdmissions};
  std::printf("export benchmark: %llu rows, %.1f MB input, %u cores; load average %.1f\n",
              static_cast<unsigned long long>(rows), bytes / 1e6, kv::parallel::cpu_threads(), load_average());

  struct Job {
    std::string name;
    bool ndjson, protect;
    unsigned threads;  // 1: one core; 0: every core
  };
  const std::vector<Job> jobs = {
      {"CSV -> CSV, plain, 1 core", false, false, 1},
      {"CSV -> NDJSON, plain, 1 core", true, false, 1},
      {"CSV -> CSV, 2 NHS columns sealed, 1 core", false, true, 1},
      {"CSV -> NDJSON, 2 NHS columns sealed, 1 core", true, true, 1},
      {"CSV -> CSV, plain, all cores", false, false, 0},
      {"CSV -> NDJSON, plain, all cores", true, false, 0},
      {"CSV -> CSV, 2 NHS columns sealed, all cores", false, true, 0},
      {"CSV -> NDJSON, 2 NHS columns sealed, all cores", true, true, 0},
  };
  auto run_job = [&](const Job& j, const fs::path& in, const Shape& shape = kExtract) {
    return [&, j, in] {
      exporter::ExportTuning tuning;
      tuning.threads = j.threads;
      test::TestServices services;
      if (j.ndjson) {
        records::NdjsonExportConfig c;
        c.input_file_path = in.string();
        c.output_file_path = (dir / "out.ndjson").string();
        c.delimiter = ",";
        c.has_headers = true;
        c.columns = columns(j.protect, shape);
        return exporter::export_ndjson_file(c, local_keys(), {}, services.view, tuning).success;
      }
      auto c = csv_export(in, dir / "out.csv", j.protect);
      c.columns = columns(j.protect, shape);
      return exporter::export_csv_file(c, local_keys(), {}, services.view, tuning).success;
    };
  };
  // The command alone, on the kept files, then Miller and the idle check; "command: NAME" runs the
  // command on the data set so named alone ("generated rows", "clinical notes", "admissions").
  if (only.starts_with("command: ")) {
    for (const CommandInput& in : command_inputs)
      if (in.name == only.substr(9)) command_exports(dir, {in});
    fs::remove_all(dir);
    return 0;
  }
  if (only == "command") {
    command_exports(dir, command_inputs);
    against_miller(dir, miller_input);
    idle_after_export(run_job(jobs[5], input));
    fs::remove_all(dir);
    return 0;
  }
  if (!only.empty()) {
    // "notes: NAME" and "admissions: NAME" run that export of those rows.
    const bool of_notes = only.starts_with("notes: "), of_admissions = only.starts_with("admissions: ");
    const std::string name = of_notes ? only.substr(7) : of_admissions ? only.substr(12) : only;
    for (const auto& j : jobs)
      if (j.name.find(name) != std::string::npos) {
        const bool done =
            of_admissions ? run_job(j, admissions, kAdmissions)() : run_job(j, of_notes ? notes : input)();
        std::printf("%s: %s\n", j.name.c_str(), done ? "done" : "failed");
        break;
      }
    fs::remove_all(dir);
    return 0;
  }

  const Outcome cp = measure({}, {"cp", input.string(), (dir / "copy.csv").string()});
  report("cp", rows, bytes, cp);
  fs::remove(dir / "copy.csv");
  // The machine's limit for the job: read the input, write a file and wait for it on the disk.
  const Outcome cp_sync =
      measure({}, {"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", input.string(), (dir / "copy.csv").string()});
  report("cp + sync", rows, bytes, cp_sync);
  fs::remove(dir / "copy.csv");
  const Outcome read = measure([&] { return read_once(input); });
  report("plain single-pass read", rows, bytes, read);
  const Outcome mlr = measure({}, {"mlr", "--icsv", "--ojsonl", "cat", input.string()});
  report("mlr --icsv --ojsonl cat", rows, bytes, mlr);
  // Each export starts without the file an earlier one wrote, as `cp` does: replacing it would add
  // the freeing of the old file's blocks to the export's time.
  auto fresh = [&] {
    fs::remove(dir / "out.csv");
    fs::remove(dir / "out.ndjson");
  };
  std::vector<Outcome> got;
  std::vector<std::uint64_t> written;
  for (const auto& j : jobs) {
    fresh();
    got.push_back(measure(run_job(j, input)));
    report(j.name, rows, bytes, got.back());
    std::error_code ec;
    written.push_back(fs::file_size(dir / (j.ndjson ? "out.ndjson" : "out.csv"), ec));
    if (ec) written.back() = 0;
  }
  // Each all-cores export's own limit: its input read, its output's size written and synced.
  std::vector<Outcome> limit(jobs.size());
  for (std::size_t i = 4; i < jobs.size(); ++i) {
    fresh();
    const fs::path out = dir / "limit.out";
    limit[i] = measure([&] { return read_write_sync(input, out, written[i]); });
    fs::remove(out);
    report("read + write " + std::to_string(written[i] / 1'000'000) + " MB + fsync", rows, bytes, limit[i]);
  }
  fresh();
  const Outcome quarter = measure(run_job(jobs[0], small));
  report("CSV -> CSV, plain, 1 core, quarter file", rows / 4, fs::file_size(small), quarter);
  fresh();
  const Outcome quarter_all = measure(run_job(jobs[5], small));
  report("CSV -> NDJSON, plain, all cores, quarter file", rows / 4, fs::file_size(small), quarter_all);

  std::printf("\nratios (rows/s of the export over rows/s of the other; wall time)\n");
  auto ratio = [&](const std::string& what, const Outcome& a, const Outcome& b, const char* goal) {
    if (a.ok && b.ok) std::printf("  %-62s %6.2fx %s\n", what.c_str(), b.seconds / a.seconds, goal);
  };
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    ratio(jobs[i].name + " vs cp", got[i], cp, "");
    ratio(jobs[i].name + " vs read", got[i], read, "");
    ratio(jobs[i].name + " vs mlr", got[i], mlr, "");
  }
  for (std::size_t i = 0; i < 4; ++i)
    ratio(jobs[i + 4].name + " vs 1 core", got[i + 4], got[i], i >= 2 ? "(goal: 5x on 8 cores)" : "");
  auto rate_goal = [&](std::size_t i, double goal) {
    if (got[i].ok)
      std::printf("  %-62s %10.0f rows/s = %.2fx of the goal, %10.0f rows/cpu-s (goal: %.0f rows/s) %s\n",
                  jobs[i].name.c_str(), rows / got[i].seconds, rows / got[i].seconds / goal, rows / got[i].cpu_seconds,
                  goal, rows / got[i].seconds >= goal ? "ok" : "MISSED");
  };
  rate_goal(0, 2.0e6);
  rate_goal(1, 2.0e6);
  rate_goal(4, 4.0e6);
  rate_goal(5, 4.0e6);
  rate_goal(3, 6.0e5);
  // Exports on every core end to end against reading the input and writing and syncing their output's
  // bytes (the plain ones have the goal; for the sealed ones it shows how much of the time is the disk's).
  for (std::size_t i = 4; i < jobs.size(); ++i)
    if (got[i].ok && limit[i].ok)
      std::printf("  %-62s %6.2fx of read + write + fsync of its bytes%s\n", jobs[i].name.c_str(),
                  got[i].seconds / limit[i].seconds,
                  i < 6 ? (got[i].seconds <= 1.3 * limit[i].seconds ? " (goal: within 1.30x) ok"
                                                                    : " (goal: within 1.30x) MISSED")
                        : "");
  auto flat = [&](const char* what, const Outcome& full, const Outcome& part) {
    if (full.ok && part.ok)
      std::printf("  peak memory, %s, %llu vs %llu rows: %.1f MB vs %.1f MB = %.2fx (goal: at most 1.10x) %s\n", what,
                  static_cast<unsigned long long>(rows), static_cast<unsigned long long>(rows / 4),
                  full.peak_kb / 1024.0, part.peak_kb / 1024.0, static_cast<double>(full.peak_kb) / part.peak_kb,
                  full.peak_kb <= 1.1 * part.peak_kb ? "ok" : "MISSED");
  };
  flat("CSV -> CSV, plain, 1 core", got[0], quarter);
  flat("CSV -> NDJSON, plain, all cores", got[5], quarter_all);
  command_exports(dir, command_inputs);
  against_miller(dir, miller_input);
  fifty_exports(dir);
  fresh();
  idle_after_export(run_job(jobs[5], input));
  long_records(dir);
  crypto_rates();
  fs::remove_all(dir);
  return 0;
}
