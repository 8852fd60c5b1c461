// Per-value costs of the protection hot path: pseudonymising NHS numbers on one core, sealing cells
// on 1 and 8 threads sharing one cipher (scaling shows whether anything serialises them), and the
// whole protected cell of an export (hash, token, flags and sealed source value, rebuilt in place).
// Before the runs, `openssl speed` prints its own rates for the same input sizes as the cells'.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "crypto/cell_cipher.h"
#include "crypto/keyed_hash.h"
#include "export/output_cells.h"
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
  for (auto _ : state) {
    auto r = pseudonymise_value(col, values[i++ & 4095], p);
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

// OpenSSL's own operations per second for inputs of `bytes` (the last line of `openssl speed`
// gives thousands of bytes per second).
double openssl_ops_per_second(const std::string& args, std::size_t bytes) {
  FILE* f = ::popen(("openssl speed -seconds 1 " + args + " -bytes " + std::to_string(bytes) + " 2>/dev/null").c_str(), "r");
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
  double load[1] = {0};
  ::getloadavg(load, 1);
  std::printf("protection benchmark; load average %.1f\n", load[0]);
  std::printf("openssl speed -aead -evp aes-256-gcm, %zu-byte cells: %.0f /s (compare BM_SealNhsCell/threads:1)\n",
              kNhsText.size(), openssl_ops_per_second("-aead -evp aes-256-gcm", kNhsText.size()));
  std::printf("openssl speed -hmac sha256, %zu-byte values:      %.0f /s (compare BM_KeyedHashNhs)\n", kNhsDigits.size(),
              openssl_ops_per_second("-hmac sha256", kNhsDigits.size()));
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
