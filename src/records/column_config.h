// What an export does with one column: written or not, pseudonymised or anonymised, the kind of
// identifier it holds, its cleaning steps, type, nullability and output name. Plain values;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/record.h"

namespace kv::records {

enum class ColumnType { String, Integer, Decimal, Boolean, Date, Datetime, Time, Uuid, Email, Phone, Url };

enum class AnonPattern { Token, Date, Postcode, Generic, NhsNumber, PatientId };

enum class StripSide { Prefix, Suffix };

enum class StripPatternType { Literal, Mask };

// Cleaning steps applied to a normalised identifier before it is hashed.
struct ExtractRange {  // keep `length` characters (all when none) from position `start` on
  rec::Usize start;
  std::optional<rec::Usize> length;
};
struct ExtractTail {  // drop `skip` characters from the end, then keep the last `length`
  rec::Usize skip;
  std::optional<rec::Usize> length;
};
struct ExtractStrip {  // remove `pattern` at the start or end of the value
  StripSide side = StripSide::Prefix;
  StripPatternType pattern_type = StripPatternType::Literal;
  std::string pattern;
};

// One step; the key `mode` tells the kinds apart, named in the order of the variant.
inline constexpr std::array<std::string_view, 3> kAnonExtractModes{"range", "tail", "strip"};
struct AnonExtract {
  std::variant<ExtractRange, ExtractTail, ExtractStrip> step;
};

struct AnonOptions {
  std::optional<std::string> date_granularity;
  std::optional<std::string> postcode_level;
  std::optional<rec::Usize> keep;
  rec::OneOrMany<AnonExtract> extract;  // one step or a list of steps, read as a list
  std::optional<std::vector<std::string>> null_placeholders;
  std::optional<bool> apply_pattern_placeholders;
};

struct ColumnConfig {
  std::string name;
  bool should_import = false;
  bool should_pseudonymize = false;
  bool should_anonymize = false;
  std::optional<AnonPattern> anon_pattern;
  std::optional<AnonOptions> anon_options;
  ColumnType column_type = ColumnType::String;
  bool nullable = true;
  std::optional<std::string> output_name;

  // The column's name in the output.
  const std::string& effective_name() const { return output_name ? *output_name : name; }
};

}  // namespace kv::records

template <>
struct kv::rec::EnumTraits<kv::records::ColumnType> {
  static constexpr std::array<std::string_view, 11> names{"string", "integer", "decimal", "boolean", "date", "datetime",
                                                          "time",   "uuid",    "email",   "phone",   "url"};
};
template <>
struct kv::rec::EnumTraits<kv::records::AnonPattern> {
  static constexpr std::array<std::string_view, 6> names{"token",   "date",       "postcode",
                                                         "generic", "nhs_number", "patient_id"};
};
template <>
struct kv::rec::EnumTraits<kv::records::StripSide> {
  static constexpr std::array<std::string_view, 2> names{"prefix", "suffix"};
};
template <>
struct kv::rec::EnumTraits<kv::records::StripPatternType> {
  static constexpr std::array<std::string_view, 2> names{"literal", "mask"};
};

// The two strip enumerations are read like every enumeration, except that the member value of
// the one-key object form may also be an empty object.
namespace kv::records::detail {
template <class E>
rec::Status decode_step_enum(const rec::Ctx& c, const rec::Value& v, E& out) {
  const auto& names = rec::EnumTraits<E>::names;
  auto by_name = [&](const std::string& n) -> rec::Status {
    if (auto e = rec::enum_from_name<E>(n)) {
      out = *e;
      return {};
    }
    return std::unexpected(
        c.fail("unknown variant `" + n + "`, expected " + rec::variant_list(names.data(), names.size()), v.end));
  };
  if (v.is_string()) return by_name(v.as_string());
  if (v.is_object()) {
    const auto& ms = v.as_object();
    if (ms.size() != 1) return std::unexpected(c.fail("invalid value: map, expected map with a single key", v.end));
    const auto& u = ms[0].value;
    if (!u.is_null() && !(u.is_object() && u.as_object().empty()))
      return std::unexpected(c.fail(rec::invalid_type(u, "unit"), rec::fault_offset(u)));
    return by_name(ms[0].key);
  }
  return std::unexpected(rec::type_error(c, v, "string or map"));
}
}  // namespace kv::records::detail

template <>
struct kv::rec::Codec<kv::records::StripSide> {
  static std::string expected() { return "string or map"; }
  static Status decode(const Ctx& c, const Value& v, kv::records::StripSide& out) {
    return kv::records::detail::decode_step_enum(c, v, out);
  }
  static void write(json::Writer& w, kv::records::StripSide e) { w.string(enum_name(e)); }
};
template <>
struct kv::rec::Codec<kv::records::StripPatternType> {
  static std::string expected() { return "string or map"; }
  static Status decode(const Ctx& c, const Value& v, kv::records::StripPatternType& out) {
    return kv::records::detail::decode_step_enum(c, v, out);
  }
  static void write(json::Writer& w, kv::records::StripPatternType e) { w.string(enum_name(e)); }
};

template <>
struct kv::rec::RecordTraits<kv::records::ExtractRange> {
  using R = kv::records::ExtractRange;
  static constexpr std::string_view name = "variant AnonExtract::Range";
  static constexpr auto fields = std::make_tuple(req("start", &R::start), opt("length", &R::length, true));
};
template <>
struct kv::rec::RecordTraits<kv::records::ExtractTail> {
  using R = kv::records::ExtractTail;
  static constexpr std::string_view name = "variant AnonExtract::Tail";
  static constexpr auto fields = std::make_tuple(req("skip", &R::skip), opt("length", &R::length, true));
};

template <>
struct kv::rec::RecordTraits<kv::records::ExtractStrip> {
  using R = kv::records::ExtractStrip;
  static constexpr std::string_view name = "variant AnonExtract::Strip";
  static constexpr auto fields =
      std::make_tuple(req("side", &R::side), req("patternType", &R::pattern_type), req("pattern", &R::pattern));
};

// A step, read from an object tagged by `mode` or from an array whose first element is the tag;
// the tag is the kind's name or its index (0 range, 1 tail, 2 strip). Written as an object with
// `mode` first.
template <>
struct kv::rec::Codec<kv::records::AnonExtract> {
  static std::string expected() { return "internally tagged enum AnonExtract"; }
  static Status decode(const Ctx& c, const Value& v, kv::records::AnonExtract& out);
  static void write(json::Writer& w, const kv::records::AnonExtract& e);
};

template <>
struct kv::rec::RecordTraits<kv::records::AnonOptions> {
  using R = kv::records::AnonOptions;
  static constexpr std::string_view name = "AnonOptions";
  static constexpr auto fields = std::make_tuple(
      opt("dateGranularity", &R::date_granularity, true), opt("postcodeLevel", &R::postcode_level, true),
      opt("keep", &R::keep, true), def("extract", &R::extract), opt("nullPlaceholders", &R::null_placeholders, true),
      opt("applyPatternPlaceholders", &R::apply_pattern_placeholders, true));
};

template <>
struct kv::rec::RecordTraits<kv::records::ColumnConfig> {
  using R = kv::records::ColumnConfig;
  static constexpr std::string_view name = "ColumnConfig";
  static constexpr auto fields = std::make_tuple(
      req("name", &R::name), req("should_import", &R::should_import),
      req("should_pseudonymize", &R::should_pseudonymize), def("should_anonymize", &R::should_anonymize),
      opt("anon_pattern", &R::anon_pattern, true), opt("anon_options", &R::anon_options, true),
      def("column_type", &R::column_type), def("nullable", &R::nullable), opt("output_name", &R::output_name, true));
};
