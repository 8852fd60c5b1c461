// Per-value costs of the protection hot path: pseudonymising NHS numbers on one core, sealing cells
// on 1 and 8 threads sharing one cipher (scaling shows whether anything serialises them), and the
// whole protected cell of an export (hash, token, flags and sealed source value, rebuilt in place);
// then the row writers' own cost per output row (CSV and NDJSON, plain and sealed cells).
// Before the runs, `openssl speed` prints its own rates for the same input sizes as the cells'.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/nhs_number.h"
#include "core/byte_sink.h"
#include "core/json.h"
#include "core/record.h"
#include "crypto/cell_cipher.h"
#include "crypto/keyed_hash.h"
#include "env/env.h"
#include "export/output_cells.h"
#include "export/row_writers.h"
#include "protect/pseudonymiser.h"

using namespace kv;
using namespace kv::protect;

namespace {

std::vector<std::string> nhs_numbers(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string s = std::to_string(4000000000ull + i * 7919);
    out.push_back(s.substr(0, 3) + " " + s.substr(3, 3) + " " + s.substr(6));
  }
  return out;
}

void BM_PseudonymiseNhsNumber(benchmark::State& state) {
  static const std::string key(32, 'k');
  auto p = build_pseudonymiser(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), std::nullopt);
  auto col = *rec::from_value<records::ColumnConfig>(
      *json::parse(R"({"name":"nhs","should_import":true,"should_pseudonymize":true,"anon_pattern":"nhs_number"})"));
  const auto values = nhs_numbers(4096);
  std::size_t i = 0;
  ProtectedValue out;
  for (auto _ : state) {
    auto r = pseudonymise_value(col, values[i++ & 4095], p, out);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PseudonymiseNhsNumber);

void BM_EncryptText(benchmark::State& state) {
  static const auto cipher = *crypto::new_aes256_cipher(std::vector<std::uint8_t>(32, 7));
  const std::string cell = "Flat 3, 14 Harbour Street, Plymouth PL1 2AB";
  for (auto _ : state) {
    auto r = crypto::encrypt_text(cipher, cell);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(cell.size()));
}
BENCHMARK(BM_EncryptText)->Threads(1)->Threads(8)->UseRealTime();

// An NHS number as a source file holds it: the text a sealed cell carries (12 bytes).
const std::string kNhsText = "943 476 5919";
// The normalised number the keyed hash is taken of (10 bytes).
const std::string kNhsDigits = "9434765919";

void BM_SealNhsCell(benchmark::State& state) {
  static const auto cipher = *crypto::new_aes256_cipher(std::vector<std::uint8_t>(32, 7));
  std::string out;
  for (auto _ : state) {
    out.clear();
    auto r = crypto::seal_append(cipher, kNhsText, out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SealNhsCell)->Threads(1)->Threads(8)->UseRealTime();

void BM_KeyedHashNhs(benchmark::State& state) {
  static const crypto::KeyedHash hash(std::vector<std::uint8_t>(32, 5));
  for (auto _ : state) benchmark::DoNotOptimize(hash.mac(kNhsDigits));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyedHashNhs);

// One pseudonymised, tokenised and sealed NHS number cell, as an export's worker builds it.
void BM_ProtectedNhsCell(benchmark::State& state) {
  static const std::string key(32, 'k');
  static const auto p =
      build_pseudonymiser(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), std::nullopt);
  static const auto cipher = *crypto::new_aes256_cipher(std::vector<std::uint8_t>(32, 7));
  static const auto col = *rec::from_value<records::ColumnConfig>(
      *json::parse(R"({"name":"nhs","should_import":true,"should_pseudonymize":true,"anon_pattern":"nhs_number"})"));
  const auto values = nhs_numbers(4096);
  const std::optional<std::string> no_locale;
  exporter::OutputValue cell;
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = exporter::protected_output_value_into(col, values[i++ & 4095], true, p, &cipher, no_locale, cell);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProtectedNhsCell)->Threads(1)->Threads(8)->UseRealTime();

// The writers' work for one output row of the export bench's file (id, two NHS numbers, name,
// postcode, date, ward, cost, a note with a comma), all plain or with both NHS numbers
// pseudonymised, tokenised and sealed: arg 0 CSV / 1 NDJSON, arg 1 plain / sealed. Lines go to an
// in-memory sink emptied every MiB, as a block's lines are.
class BlockSink final : public ByteSink {
 public:
  std::expected<void, std::string> write(std::string_view b) override {
    if (bytes.size() > (1u << 20)) bytes.clear();
    bytes.append(b);
    return {};
  }
  std::string bytes;
};

void BM_FormatRow(benchmark::State& state) {
  const bool ndjson = state.range(0) == 1, sealed = state.range(1) == 1;
  static const std::string key(32, 'k');
  static const auto p =
      build_pseudonymiser(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), std::nullopt);
  static const auto cipher = *crypto::new_aes256_cipher(std::vector<std::uint8_t>(32, 7));
  static const auto nhs = *rec::from_value<records::ColumnConfig>(*json::parse(
      R"({"name":"nhs_number","should_import":true,"should_pseudonymize":true,"anon_pattern":"nhs_number"})"));
  static const auto mother = *rec::from_value<records::ColumnConfig>(*json::parse(
      R"({"name":"mother_nhs","should_import":true,"should_pseudonymize":true,"anon_pattern":"nhs_number"})"));
  static const char* names[] = {"id",       "nhs_number", "mother_nhs", "name", "postcode",
                                "admitted", "ward",       "cost",       "notes"};
  std::mt19937_64 rng(42);
  std::vector<exporter::OutputRow> rows(1024);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string> texts = {
        std::to_string(i + 1),
        bench::nhs_number(rng),
        bench::nhs_number(rng),
        "Patient " + std::to_string(rng() % 100000),
        "SW1A " + std::to_string(rng() % 10) + "AA",
        "2024-0" + std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 10),
        "Ward " + std::to_string(rng() % 40),
        std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100),
        "note, with comma"};
    for (std::size_t c = 0; c < texts.size(); ++c) {
      exporter::OutputCell cell{names[c], exporter::Plain{texts[c]}};
      if (sealed && (c == 1 || c == 2))
        (void)exporter::protected_output_value_into(c == 1 ? nhs : mother, texts[c], true, p, &cipher, std::nullopt,
                                                    cell.value);
      rows[i].push_back(std::move(cell));
    }
  }
  BlockSink sink;
  std::unique_ptr<exporter::RowWriter> w;
  if (ndjson)
    w = std::make_unique<exporter::NdjsonRowWriter>(sink, std::nullopt);
  else
    w = std::make_unique<exporter::CsvRowWriter>(sink);
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = w->write_row(rows[i++ & 1023]);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatRow)->ArgNames({"ndjson", "sealed"})->ArgsProduct({{0, 1}, {0, 1}});

// OpenSSL's own operations per second for inputs of `bytes` (the last line of `openssl speed`
// gives thousands of bytes per second).
double openssl_ops_per_second(const std::string& args, std::size_t bytes) {
  FILE* f =
      ::popen(("openssl speed -seconds 1 " + args + " -bytes " + std::to_string(bytes) + " 2>/dev/null").c_str(), "r");
  if (!f) return 0;
  char line[512];
  std::string last;
  while (std::fgets(line, sizeof line, f)) last = line;
  ::pclose(f);
  const auto sp = last.find_last_of(' ');
  if (sp == std::string::npos) return 0;
  return std::strtod(last.c_str() + sp + 1, nullptr) * 1000.0 / static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  kv::env::read_system_files_on(kv::env::Env::posix());  // the CPU budget reads the cgroup files
  double load[1] = {0};
  ::getloadavg(load, 1);
  std::printf("protection benchmark; load average %.1f\n", load[0]);
  std::printf("openssl speed -aead -evp aes-256-gcm, %zu-byte cells: %.0f /s (compare BM_SealNhsCell/threads:1)\n",
              kNhsText.size(), openssl_ops_per_second("-aead -evp aes-256-gcm", kNhsText.size()));
  std::printf("openssl speed -hmac sha256, %zu-byte values:      %.0f /s (compare BM_KeyedHashNhs)\n",
              kNhsDigits.size(), openssl_ops_per_second("-hmac sha256", kNhsDigits.size()));
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
