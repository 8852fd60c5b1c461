// The network settings file record and the views the network commands answer with: proxy
// settings and the connection test report. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace kv::records {

// "network.json": every field may be absent (or null), also at the end of the positional form.
struct NetworkSettings {
  std::optional<std::string> proxyUrl;
  std::optional<std::string> noProxy;
  std::optional<std::string> caBundlePath;

  // Tests presence, not content: a `proxyUrl` holding "" still counts as set, so such settings are
  // not empty.
  bool empty() const { return !proxyUrl && !noProxy && !caBundlePath; }
  // Compares all three fields; an absent value and an empty text are unequal.
  bool operator==(const NetworkSettings&) const = default;
};

// Reads the text of "network.json"; messages end with the position.
inline rec::Decoded<NetworkSettings> read_network_settings_json(std::string_view text) {
  // The text {} is a valid file and gives settings for which empty() is true; a failed read comes
  // back in the Decoded result instead.
  return rec::from_text<NetworkSettings>(text);
}

// `detectedSource` is a plain string starting at "none", so a view built without any detection
// still names a source, while the other fields can be absent.
struct ProxySettingsView {
  std::optional<std::string> proxyUrl;
  std::optional<std::string> noProxy;
  std::optional<std::string> settingsPath;
  std::optional<std::string> detectedProxy;
  std::string detectedSource = "none";  // "pac", "wpad", "static" or "none"
  std::optional<std::string> envProxy;
};

// Starts as failed with no detail and 0 ms, so a step that was not run reads as not ok unless its
// `detail` says otherwise.
struct CheckStep {
  bool ok = false;
  std::string detail;
  std::uint64_t ms = 0;
};

// The three steps are stored independently: if a check ends after a failed `dns`, `tcp` and
// `https` keep their failed defaults. `certificateUntrusted` is a flag of its own and does not
// follow from `https.ok`.
struct EndpointCheck {
  std::string name;
  std::string url;
  std::string host;
  CheckStep dns;
  CheckStep tcp;
  CheckStep https;
  bool certificateUntrusted = false;
};

struct ProxyReport {
  std::optional<std::string> configuredProxy;
  std::optional<std::string> envProxy;
  std::optional<std::string> settingsPath;
  std::optional<std::string> caBundle;
  std::optional<std::string> detectedProxy;
  std::optional<std::string> autoConfigUnresolved;
};

// `ok` starts true, the opposite of CheckStep, and nothing here derives it from `endpoints`. The
// code that fills the report has to clear it on a failure; with an empty endpoint list it stays
// true unless set.
struct ConnectionTestReport {
  std::string appVersion;
  std::string timestamp;
  std::string tlsBackend;
  ProxyReport proxy;
  std::vector<EndpointCheck> endpoints;
  bool ok = true;
  std::string verdict;
  std::optional<std::string> remedy;
};

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::NetworkSettings> {
  using T = kv::records::NetworkSettings;
  static constexpr std::string_view name = "NetworkSettings";
  // The trailing true is what lets a field be left off the end of the positional form; with it on
  // all three, even an empty array is enough.
  static constexpr auto fields = std::make_tuple(opt("proxyUrl", &T::proxyUrl, true), opt("noProxy", &T::noProxy, true),
                                                 opt("caBundlePath", &T::caBundlePath, true));
};

template <>
struct kv::rec::RecordTraits<kv::records::ProxySettingsView> {
  using T = kv::records::ProxySettingsView;
  static constexpr std::string_view name = "ProxySettingsView";
  // `detectedSource` is the one required field, matching its non-optional member. The keys here
  // equal the member names, so renaming a member without its key would break that match but not
  // the format.
  static constexpr auto fields =
      std::make_tuple(opt("proxyUrl", &T::proxyUrl), opt("noProxy", &T::noProxy), opt("settingsPath", &T::settingsPath),
                      opt("detectedProxy", &T::detectedProxy), req("detectedSource", &T::detectedSource),
                      opt("envProxy", &T::envProxy));
};

template <>
struct kv::rec::RecordTraits<kv::records::CheckStep> {
  using T = kv::records::CheckStep;
  static constexpr std::string_view name = "CheckStep";
  // Keep this specialisation ahead of EndpointCheck's, which nests three of these records: a
  // specialisation has to be declared before anything instantiates it.
  static constexpr auto fields = std::make_tuple(req("ok", &T::ok), req("detail", &T::detail), req("ms", &T::ms));
};

template <>
struct kv::rec::RecordTraits<kv::records::EndpointCheck> {
  using T = kv::records::EndpointCheck;
  static constexpr std::string_view name = "EndpointCheck";
  // `dns`, `tcp` and `https` each carry a whole CheckStep record, so a field added there shows up
  // three times per endpoint.
  static constexpr auto fields = std::make_tuple(req("name", &T::name), req("url", &T::url), req("host", &T::host),
                                                 req("dns", &T::dns), req("tcp", &T::tcp), req("https", &T::https),
                                                 req("certificateUntrusted", &T::certificateUntrusted));
};

template <>
struct kv::rec::RecordTraits<kv::records::ProxyReport> {
  using T = kv::records::ProxyReport;
  static constexpr std::string_view name = "ProxyReport";
  static constexpr auto fields =
      std::make_tuple(opt("configuredProxy", &T::configuredProxy), opt("envProxy", &T::envProxy),
                      opt("settingsPath", &T::settingsPath), opt("caBundle", &T::caBundle),
                      opt("detectedProxy", &T::detectedProxy), opt("autoConfigUnresolved", &T::autoConfigUnresolved));
};

template <>
struct kv::rec::RecordTraits<kv::records::ConnectionTestReport> {
  using T = kv::records::ConnectionTestReport;
  static constexpr std::string_view name = "ConnectionTestReport";
  // `remedy` alone is optional; a report without endpoints still carries `endpoints` as an empty
  // list.
  static constexpr auto fields =
      std::make_tuple(req("appVersion", &T::appVersion), req("timestamp", &T::timestamp),
                      req("tlsBackend", &T::tlsBackend), req("proxy", &T::proxy), req("endpoints", &T::endpoints),
                      req("ok", &T::ok), req("verdict", &T::verdict), opt("remedy", &T::remedy));
};
