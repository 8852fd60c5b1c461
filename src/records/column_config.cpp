/*
 * Reads and writes one identifier extraction step, a variant whose kind is told by a tag. Decoding
 * first resolves the tag to an index, then lets the chosen kind's own codec read the fields, from
 * the same object or from the array elements after the tag. Writing gives the object form, so a
 * step read from an array comes back as an object. The index ties together the mode names, the
 * switch and the writer's type test, so all of them must keep one order.
 */
#include "records/column_config.h"

namespace kv::rec {

namespace {

using records::AnonExtract;
using records::ExtractRange;
using records::ExtractStrip;
using records::ExtractTail;

constexpr const auto& kModes = records::kAnonExtractModes;

// The tag: a mode name or its index.
Decoded<std::size_t> read_tag(const Ctx& c, const Value& t) {
  if (t.is_string()) {
    for (std::size_t i = 0; i < kModes.size(); ++i)
      if (kModes[i] == t.as_string()) return i;
    return std::unexpected(c.fail(
        "unknown variant `" + t.as_string() + "`, expected " + variant_list(kModes.data(), kModes.size()), t.end));
  }
  // Index 2 selects strip; 3 is unsigned too but drops to the range error below, as negative
  // numbers do.
  if (t.type() == json::Type::UInt && t.as_uint() < kModes.size()) return static_cast<std::size_t>(t.as_uint());
  if (t.is_integer()) {
    std::string shown = t.type() == json::Type::UInt ? std::to_string(t.as_uint()) : std::to_string(t.as_int());
    return std::unexpected(c.fail("invalid value: integer `" + shown + "`, expected variant index 0 <= i < 3", t.end));
  }
  return std::unexpected(type_error(c, t, "variant identifier"));
}

// The kind is decoded into a local first, so a failed read leaves `out.step` as it was.
template <class K>
Status read_kind(const Ctx& c, const Value& fields, AnonExtract& out) {
  K k{};
  if (auto s = Codec<K>::decode(c, fields, k); !s) return s;
  out.step = std::move(k);
  return {};
}

Status read_kind_at(std::size_t tag, const Ctx& c, const Value& fields, AnonExtract& out) {
  switch (tag) {
    case 0:
      return read_kind<ExtractRange>(c, fields, out);
    case 1:
      return read_kind<ExtractTail>(c, fields, out);
    // read_tag yields only 0 to 2, so this is index 2, strip.
    default:
      return read_kind<ExtractStrip>(c, fields, out);
  }
}

}  // namespace

Status Codec<AnonExtract>::decode(const Ctx& c, const Value& v, AnonExtract& out) {
  if (c.broken(v)) return std::unexpected(c.cut());
  if (v.is_object()) {
    const Value* tag = v.find("mode");
    if (!tag) return std::unexpected(c.fail("missing field `mode`", v.end));
    auto t = read_tag(c, *tag);
    if (!t) return std::unexpected(t.error());
    // The kind's fields come from the same object; `mode` is no field of any kind and is skipped.
    return read_kind_at(*t, c, v, out);
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.empty())
      return std::unexpected(c.fail("invalid length 0, expected internally tagged enum AnonExtract", v.end));
    auto t = read_tag(c, items[0]);
    if (!t) return std::unexpected(t.error());
    // The kind's codec sees only what follows the tag: ["tail", 2, 5] becomes [2, 5], skip 2 and
    // length 5. The copy takes over the array's offsets so that messages still point into the
    // input.
    Value rest{json::Array(items.begin() + 1, items.end())};
    rest.begin = v.begin;
    rest.end = v.end;
    return read_kind_at(*t, c, rest, out);
  }
  return std::unexpected(type_error(c, v, expected()));
}

void Codec<AnonExtract>::write(json::Writer& w, const AnonExtract& e) {
  w.begin_object();
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        std::size_t tag = std::is_same_v<K, ExtractRange> ? 0 : std::is_same_v<K, ExtractTail> ? 1 : 2;
        w.key("mode").string(kModes[tag]);
        // The comma fold runs left to right, so the fields follow `mode` in tuple order.
        std::apply([&](const auto&... f) { ((w.key(f.key), write_value(w, k.*(f.member))), ...); },
                   RecordTraits<K>::fields);
      },
      e.step);
  w.end_object();
}

}  // namespace kv::rec
