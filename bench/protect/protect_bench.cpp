// Per-value costs of the protection hot path: pseudonymising NHS numbers on one core, and sealing
// cells on 1 and 8 threads sharing one cipher (scaling shows whether anything serialises them).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "crypto/cell_cipher.h"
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

}  // namespace
