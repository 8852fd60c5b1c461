/*
 * Works out which output fields each column produces and renames columns whose fields would
 * collide. An unprotected column yields one field under its own name, a protected one a field per
 * word from field_words. plan_output_columns changes the configurations in place, so
 * output_field_names gives the final names only after it has run.
 */
#include "protect/output_columns.h"

#include "sources/column_names.h"

namespace kv::protect {

using records::AnonPattern;
using records::ColumnConfig;

namespace {

// A protected column without a pattern is treated as Token. Pseudonymising adds "encrypted": a
// Token column "id" gives id_hash, id_encrypted and id_anonymized.
std::vector<std::string_view> field_words(const ColumnConfig& c) {
  const bool p = c.should_pseudonymize;
  auto pattern = c.anon_pattern.value_or(AnonPattern::Token);
  switch (pattern) {
    case AnonPattern::Date:
    case AnonPattern::Postcode:
    case AnonPattern::Generic:
      if (p) return {"anonymized", "encrypted"};
      return {"anonymized"};
    case AnonPattern::Token:
      if (p) return {"hash", "encrypted", "anonymized"};
      return {"hash", "anonymized"};
    case AnonPattern::NhsNumber:
      if (p) return {"hash", "encrypted", "anonymized", "valid", "placeholder"};
      return {"hash", "anonymized", "valid", "placeholder"};
    case AnonPattern::PatientId:
      if (p) return {"hash", "encrypted", "anonymized", "placeholder"};
      return {"hash", "anonymized", "placeholder"};
  }
  return {};
}

std::vector<std::string> fields_for(const ColumnConfig& c, std::string_view output) {
  if (!c.should_pseudonymize && !c.should_anonymize) return {std::string(output)};
  std::vector<std::string> out;
  for (auto w : field_words(c)) out.push_back(std::string(output) + "_" + std::string(w));
  return out;
}

// The bare name must be free too, even when a protected column writes only suffixed fields.
bool free_for(const filter::TakenNames& taken, const ColumnConfig& c, const std::string& name) {
  if (taken.contains(name)) return false;
  for (const auto& f : fields_for(c, name))
    if (taken.contains(f)) return false;
  return true;
}

}  // namespace

std::vector<std::string> output_field_names(const ColumnConfig& c) { return fields_for(c, c.effective_name()); }

std::vector<RenamedColumn> plan_output_columns(std::vector<ColumnConfig>& columns) {
  TextMap<std::size_t> count, seen;
  for (const auto& c : columns) ++count[c.name];
  for (auto& c : columns) {
    // Counts use the original names, so every column sharing a name gets a key, the first included
    // (k = 0).
    if (count[c.name] < 2) continue;
    std::size_t k = seen[c.name]++;
    // Must precede the change of `name`, or the internal key would show up as the output name.
    if (!c.output_name) c.output_name = c.name;
    c.name = filter::occurrence_key(k, c.name);
  }
  std::vector<RenamedColumn> renames;
  filter::TakenNames taken;
  for (auto& c : columns) {
    const std::string candidate = c.effective_name();
    std::string name = candidate;
    // Earlier columns keep their names and later ones give way. Each try suffixes the original
    // candidate, so suffixes do not pile up.
    for (std::size_t n = 1; !free_for(taken, c, name); ++n) name = sources::suffixed_name(candidate, n);
    taken.insert(name);
    for (auto& f : fields_for(c, name)) taken.insert(std::move(f));
    if (name != candidate) {
      renames.push_back({candidate, name, std::string(kRenameReason)});
      c.output_name = std::move(name);
    }
  }
  return renames;
}

}  // namespace kv::protect
