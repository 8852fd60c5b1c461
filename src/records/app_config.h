// The application configuration of "config.json": sign-in service, key purpose, storage
// bucket, sign-in identifiers, financial year and the backend's upload and key-service
// addresses. Readers and writers keep no state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.h"

namespace kv::records {

// Both ids are required; the JSON side goes by the camelCase keys listed in RecordTraits, not by
// these member names.
struct CognitoConfig {
  std::string user_pool_id;
  std::string user_pool_client_id;
};

struct KmsConfig {
  std::string key_purpose;
};

struct S3Config {
  std::string bucket_name;
};

// `cognito` and `kms` are held by value and required, so code holding a decoded AwsConfig reads
// them without a presence test; `s3` needs one.
struct AwsConfig {
  std::string region;
  CognitoConfig cognito;
  KmsConfig kms;
  // None means that no bucket section was given, which stays distinct from a section whose bucket
  // name is empty.
  std::optional<S3Config> s3;
};

// The flags are independent, so several sign-in identifiers can be on at once. The false start
// values matter only for configurations built in code, since the JSON form requires all three
// keys.
struct LoginWithConfig {
  bool username = false;
  bool email = false;
  bool phone = false;
};

struct AuthConfig {
  LoginWithConfig login_with;
};

// The zeros are only start values: both keys are required, so a decoded configuration carries the
// file's own numbers.
struct FinancialYearConfig {
  std::uint8_t start_month = 0;
  std::uint8_t start_day = 0;
};

// Reaching `kms_endpoint` takes two tests, first that AppConfig has an `api` at all and then that
// this member is set; `upload_endpoint` is there whenever the section is.
struct ApiConfig {
  std::string upload_endpoint;
  std::optional<std::string> kms_endpoint;
};

// Decoding descends from this root through the nested records, so a required key missing deep
// inside, such as `keyPurpose` under `aws.kms`, fails the whole read.
struct AppConfig {
  AwsConfig aws;
  AuthConfig auth;
  FinancialYearConfig financial_year;
  std::optional<ApiConfig> api;
};

// The file text (positions in messages, repeated keys refused).
rec::Decoded<AppConfig> read_app_config_json(std::string_view text);
// Two-space indented text without a final line feed: the whole contents of "config.json".
std::string serialize_app_config_pretty(const AppConfig& config);

}  // namespace kv::records

// Each string is the key in the file and the member pointer says where its value goes. Renaming a
// member leaves the format alone, while changing a string stops existing files from being read.
// The specialisation stands outside kv::records because a template can only be specialised in a
// namespace that encloses it.
template <>
struct kv::rec::RecordTraits<kv::records::CognitoConfig> {
  using R = kv::records::CognitoConfig;
  static constexpr std::string_view name = "CognitoConfig";
  static constexpr auto fields =
      std::make_tuple(req("userPoolId", &R::user_pool_id), req("userPoolClientId", &R::user_pool_client_id));
};
template <>
struct kv::rec::RecordTraits<kv::records::KmsConfig> {
  static constexpr std::string_view name = "KmsConfig";
  static constexpr auto fields = std::make_tuple(req("keyPurpose", &kv::records::KmsConfig::key_purpose));
};
template <>
struct kv::rec::RecordTraits<kv::records::S3Config> {
  static constexpr std::string_view name = "S3Config";
  static constexpr auto fields = std::make_tuple(req("bucketName", &kv::records::S3Config::bucket_name));
};
template <>
struct kv::rec::RecordTraits<kv::records::AwsConfig> {
  using R = kv::records::AwsConfig;
  static constexpr std::string_view name = "AwsConfig";
  static constexpr auto fields =
      std::make_tuple(req("region", &R::region), req("cognito", &R::cognito), req("kms", &R::kms), opt("s3", &R::s3));
};
template <>
struct kv::rec::RecordTraits<kv::records::LoginWithConfig> {
  using R = kv::records::LoginWithConfig;
  static constexpr std::string_view name = "LoginWithConfig";
  static constexpr auto fields =
      std::make_tuple(req("username", &R::username), req("email", &R::email), req("phone", &R::phone));
};
template <>
struct kv::rec::RecordTraits<kv::records::AuthConfig> {
  static constexpr std::string_view name = "AuthConfig";
  static constexpr auto fields = std::make_tuple(req("loginWith", &kv::records::AuthConfig::login_with));
};
template <>
struct kv::rec::RecordTraits<kv::records::FinancialYearConfig> {
  using R = kv::records::FinancialYearConfig;
  static constexpr std::string_view name = "FinancialYearConfig";
  static constexpr auto fields = std::make_tuple(req("startMonth", &R::start_month), req("startDay", &R::start_day));
};
template <>
struct kv::rec::RecordTraits<kv::records::ApiConfig> {
  using R = kv::records::ApiConfig;
  static constexpr std::string_view name = "ApiConfig";
  static constexpr auto fields =
      std::make_tuple(req("uploadEndpoint", &R::upload_endpoint), opt("kmsEndpoint", &R::kms_endpoint));
};
// A new section needs a member in AppConfig, an entry here and, if it is a record, RecordTraits of
// its own that are visible before the codec is first instantiated.
template <>
struct kv::rec::RecordTraits<kv::records::AppConfig> {
  using R = kv::records::AppConfig;
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto fields = std::make_tuple(req("aws", &R::aws), req("auth", &R::auth),
                                                 req("financialYear", &R::financial_year), opt("api", &R::api));
};
