/*
 * Turns the EncryptionInfo and EncryptedPackage streams of a compound file into the plain package
 * bytes, trying one password, `kDefaultPassword`. decrypt_package() bounds the package size, reads
 * both streams and picks agile() or standard() by the version in the header. Both take the same
 * path: check the header, derive a key from the password, prove it against the stored verifier,
 * and only then decrypt the package in place behind its eight-byte size field. Agile also checks
 * an HMAC, which has to happen while the package is still encrypted. Errors come back as an
 * EncryptionError, whose flag separates a password that does not fit from damage or an unknown
 * format.
 */
#include "sources/workbook/encrypted_package.h"

#include <openssl/crypto.h>

#include <optional>
#include <span>

#include "core/base64.h"
#include "sources/workbook/xml_part.h"

namespace kv::workbook {
namespace {

using office_crypto::EncryptionError;
using office_crypto::Hash;

// Little-endian, so the bytes 10 66 00 00 read as 0x6610. There is no bounds check here, unlike
// the readers in compound_file.cpp: callers must first make sure that p + 4 bytes are there.
std::uint32_t rd32(std::string_view b, std::size_t p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[p + i]);
  return v;
}
std::uint64_t rd64(std::string_view b, std::size_t p) { return rd32(b, p) | (std::uint64_t{rd32(b, p + 4)} << 32); }

std::unexpected<EncryptionError> damaged_header(const std::string& what) {
  return std::unexpected(EncryptionError{false, "the encryption header (EncryptionInfo) is damaged: " + what});
}
std::unexpected<EncryptionError> damaged_package(const std::string& what) {
  return std::unexpected(EncryptionError{false, "the encrypted package (EncryptedPackage) is damaged: " + what});
}
// The one error here with its flag set, and it carries no message. It means the default password
// does not open the file, as opposed to a file that is broken.
std::unexpected<EncryptionError> other_password() { return std::unexpected(EncryptionError{true, {}}); }
std::unexpected<EncryptionError> decryption_failed() {
  return std::unexpected(EncryptionError{false, "the package could not be decrypted (AES failed)"});
}

// A multiple of the 16-byte AES block, so every segment but the last is made of whole blocks and
// can be decrypted by itself.
constexpr std::size_t kSegment = 4096;  // Agile packages are encrypted in segments of this size

// The package's stated size (its first eight bytes), checked against the bound and the bytes
// that follow it: `block`-rounded, they must all be there.
std::expected<std::uint64_t, EncryptionError> stated_size(std::string_view package) {
  if (package.size() < 8) return damaged_package("it is cut short");
  const std::uint64_t size = rd64(package, 0);
  if (size > kMaxEncryptedPackage)
    return std::unexpected(
        EncryptionError{false, "the encrypted package holds " + std::to_string(size) + " bytes, more than the " +
                                   std::to_string(kMaxEncryptedPackage >> 30) +
                                   " GiB an encrypted workbook may hold (it is decrypted in memory)"});
  // AES works on whole blocks, so a size of 20 needs 32 bytes after the size field. Testing the
  // bound first keeps the rounding on a limited number, and the length test above keeps
  // `package.size() - 8` from wrapping.
  if ((size + 15) / 16 * 16 > package.size() - 8)
    return damaged_package("it states " + std::to_string(size) + " bytes but holds " +
                           std::to_string(package.size() - 8));
  return size;
}

// The package's own bytes, once decrypted in place behind its size field.
std::string unwrap(std::string package, std::uint64_t size) {
  package.erase(0, 8);
  package.resize(static_cast<std::size_t>(size));
  return package;
}

// ---- Standard encryption: a binary header, AES-ECB ----

std::expected<std::string, EncryptionError> standard(std::string_view info, std::string package) {
  // Version (4), flags (4), header size (4), header, verifier.
  if (info.size() < 12) return damaged_header("it is cut short");
  const std::uint32_t flags = rd32(info, 4), header_size = rd32(info, 8);
  if (flags & 0x10)
    return damaged_header(
        "it names an encryption of its own (an extensible header), which is not one this reader knows");
  // The fields read below end at byte 20 of the header, well within the 32 asked for here. The
  // subtraction cannot wrap, since at least 12 bytes were found above.
  if (header_size < 32 || header_size > info.size() - 12)
    return damaged_header("its header size " + std::to_string(header_size) + " does not fit the stream");
  const std::string_view header = info.substr(12, header_size);
  const std::uint32_t alg = rd32(header, 8), alg_hash = rd32(header, 12), bits = rd32(header, 16);
  std::uint32_t want_bits = 0;
  switch (alg) {
    case 0x660E:
      want_bits = 128;
      break;
    case 0x660F:
      want_bits = 192;
      break;
    case 0x6610:
      want_bits = 256;
      break;
    case 0:
      want_bits = bits == 0 ? 128 : bits;
      break;  // AES chosen by the flags
    default:
      return damaged_header("it names cipher " + office_crypto::code_text(alg) +
                            ", where an encrypted package uses AES (0x660E, 0x660F or 0x6610)");
  }
  // Tested after the cipher id, so that a header naming another cipher is refused with that
  // cipher's code rather than with this more general message.
  if ((flags & 0x20) == 0) return damaged_header("its flags do not say AES, which an encrypted package uses");
  // The id and the key size must agree: 0x660E with 256 bits is refused. What passes is 128, 192
  // or 256, so the key cut to `bits / 8` below has 16, 24 or 32 bytes.
  if (bits != want_bits || (bits != 128 && bits != 192 && bits != 256))
    return damaged_header("its key size of " + std::to_string(bits) + " bits does not go with its cipher");
  // A hash id of 0 is accepted too and treated as SHA-1, the only hash this scheme uses below.
  if (alg_hash != 0x8004 && alg_hash != 0)
    return damaged_header("it names hash " + office_crypto::code_text(alg_hash) + ", where SHA-1 (0x8004) is used");
  const std::string_view verifier = info.substr(12 + header_size);
  // Must come before the slices below, which take the salt at 4, the encrypted verifier at 20 and
  // its encrypted hash at 40, up to byte 72.
  if (auto fault = office_crypto::verifier_fault(verifier, 32); !fault.empty()) return damaged_header(fault);

  // The key: SHA-1 of salt and password, 50,000 rounds with their counter, block 0, then
  // widened to the key size through the two pads.
  const std::string password = office_crypto::utf16le(office_crypto::kDefaultPassword);
  office_crypto::Hasher sha1(Hash::Sha1);
  std::string h = sha1.add(verifier.substr(4, 16)).add(password).final();
  // The counter goes in before the previous hash, while the final step below puts the block number
  // after it. Swapping either order gives another key. One hasher serves every round, so each
  // final() has to leave it ready for a new message.
  for (std::uint32_t i = 0; i < 50'000; ++i) h = sha1.add_u32(i).add(h).final();
  h = sha1.add(h).add_u32(0).final();
  std::string pad1(64, '\x36'), pad2(64, '\x5C');
  // The hash has 20 bytes, so only the first 20 of each 64-byte pad change and the rest keep their
  // fill value. The two digests together give 40 bytes, enough for the longest key of 32; a
  // 128-bit key uses just the first 16.
  for (std::size_t i = 0; i < h.size(); ++i) pad1[i] ^= h[i], pad2[i] ^= h[i];
  std::string key = sha1.add(pad1).final() + sha1.add(pad2).final();
  key.resize(bits / 8);
  // OPENSSL_cleanse rather than a plain fill, which a compiler may drop for a buffer that is not
  // read again.
  OPENSSL_cleanse(h.data(), h.size());

  std::string check(verifier.substr(20, 16));
  std::string check_hash(verifier.substr(40, 32));
  if (!office_crypto::aes_ecb_decrypt(key, check.data(), check.size()) ||
      !office_crypto::aes_ecb_decrypt(key, check_hash.data(), check_hash.size()))
    return decryption_failed();
  // The stored hash takes 32 bytes because a 20-byte SHA-1 is padded to whole AES blocks; only the
  // first 20 count. A mismatch means the password is wrong, and it is found before the package is
  // touched.
  if (office_crypto::digest(Hash::Sha1, check) != check_hash.substr(0, 20)) return other_password();

  auto size = stated_size(package);
  if (!size) return std::unexpected(size.error());
  // A size of 20 gives a run of 32, and unwrap() then cuts the padding off. ECB blocks do not
  // depend on each other, so the whole run goes through in one call with no IV.
  const std::size_t run = static_cast<std::size_t>((*size + 15) / 16 * 16);
  if (!office_crypto::aes_ecb_decrypt(key, package.data() + 8, run)) return decryption_failed();
  OPENSSL_cleanse(key.data(), key.size());
  return unwrap(std::move(package), *size);
}

// ---- Agile encryption: an XML descriptor, AES-CBC ----

// A cipher and hash as the descriptor's keyData and encryptedKey elements name them.
struct CipherParams {
  // Filled only by DescriptorHandler::params(), which lets through a 16-byte block, an AES key
  // size, the hash's own digest size and a salt of the stated length. agile() relies on these
  // without testing them again.
  std::size_t salt_size = 0, block_size = 0, key_bits = 0, hash_size = 0;
  Hash hash = Hash::Sha1;
  std::string salt;
};

// The cipher settings inherited here protect the password's values and are separate from those of
// keyData, which protect the package. The three strings are stored still encrypted; agile() opens
// each with a key of its own.
struct PasswordKey : CipherParams {
  std::uint64_t spin_count = 0;
  std::string verifier_input, verifier_value, key_value;
};

// An empty optional means the element was not met or did not pass its checks; in the second case
// `fault` says why.
struct Descriptor {
  std::optional<CipherParams> key_data;
  std::optional<PasswordKey> password;
  std::optional<std::string> hmac_key, hmac_value;
  bool other_encryptor = false;  // a key encryptor that is no password's (a certificate's)
  std::string fault;             // the first thing found wrong
};

constexpr std::string_view kPasswordEncryptor = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
constexpr std::uint64_t kMaxSpinCount = 10'000'000;  // the most the format allows

// Names are matched exactly, letter case included; SHA-1 alone has two accepted spellings.
std::optional<Hash> hash_named(std::string_view name) {
  if (name == "SHA1" || name == "SHA-1") return Hash::Sha1;
  if (name == "SHA256") return Hash::Sha256;
  if (name == "SHA384") return Hash::Sha384;
  if (name == "SHA512") return Hash::Sha512;
  return std::nullopt;
}

// Reads the descriptor's elements, each attribute checked as it is taken.
struct DescriptorHandler {
  Descriptor& d;
  std::string element;  // the element being read, for the fault's words
  std::string scratch;
  bool in_password_encryptor = false;

  // Returns nullopt so that each reader below can record a fault and give up in one statement.
  // Later faults do not replace the first, so callers may go on reading attributes after a
  // failure.
  std::nullopt_t fault(const std::string& what) {
    if (d.fault.empty()) d.fault = "its " + element + " element " + what;
    return std::nullopt;
  }
  std::optional<std::string> text(std::span<const xmlscan::Attr> attrs, std::string_view name) {
    const xmlscan::Attr* a = find_attr(attrs, name);
    if (!a) return fault("has no " + std::string(name));
    // Copied into a string of its own, because `scratch` is used again for the next attribute.
    return std::string(value_of(*a, scratch));
  }
  std::optional<std::uint64_t> number(std::span<const xmlscan::Attr> attrs, std::string_view name, std::uint64_t max) {
    auto t = text(attrs, name);
    if (!t) return std::nullopt;
    std::uint64_t v = 0;
    // Ten digits at most keep `v` below 10^10, so the sum cannot overflow 64 bits before it is
    // compared with `max`. Signs, blanks and empty text are refused.
    bool ok = !t->empty() && t->size() <= 10;
    for (std::size_t i = 0; ok && i < t->size(); ++i) {
      ok = (*t)[i] >= '0' && (*t)[i] <= '9';
      v = v * 10 + static_cast<std::uint64_t>((*t)[i] - '0');
    }
    if (!ok || v > max)
      return fault("gives " + std::string(name) + " as \"" + *t + "\", which is not a number from 0 to " +
                   std::to_string(max));
    return v;
  }
  std::optional<std::string> binary(std::span<const xmlscan::Attr> attrs, std::string_view name) {
    auto t = text(attrs, name);
    if (!t) return std::nullopt;
    auto b = base64::decode(*t);
    if (!b) return fault("gives " + std::string(name) + " in no Base64 (" + b.error() + ")");
    return std::move(*b);
  }
  std::optional<CipherParams> params(std::span<const xmlscan::Attr> attrs) {
    CipherParams p;
    auto salt_size = number(attrs, "saltSize", 65'536), block_size = number(attrs, "blockSize", 4096),
         key_bits = number(attrs, "keyBits", 1u << 20), hash_size = number(attrs, "hashSize", 4096);
    auto cipher = text(attrs, "cipherAlgorithm"), chaining = text(attrs, "cipherChaining"),
         hash = text(attrs, "hashAlgorithm");
    auto salt = binary(attrs, "saltValue");
    // No fault is recorded here, since the reader that failed has already done so. All attributes
    // are read first, in the order above, so the message names the first bad one.
    if (!salt_size || !block_size || !key_bits || !hash_size || !cipher || !chaining || !hash || !salt)
      return std::nullopt;
    if (*cipher != "AES") return fault("names cipher " + *cipher + ", where AES is what this reader knows");
    if (*chaining != "ChainingModeCBC")
      return fault("names chaining " + *chaining + ", where ChainingModeCBC is what this reader knows");
    if (*block_size != 16) return fault("gives a block size of " + std::to_string(*block_size) + ", where AES has 16");
    if (*key_bits != 128 && *key_bits != 192 && *key_bits != 256)
      return fault("gives a key size of " + std::to_string(*key_bits) + " bits, which AES does not have");
    auto h = hash_named(*hash);
    if (!h) return fault("names hash " + *hash + ", where SHA1, SHA256, SHA384 or SHA512 is what this reader knows");
    // Has to be the full digest length: agile() decrypts this many bytes and compares them with a
    // whole digest.
    if (*hash_size != office_crypto::hash_size(*h))
      return fault("gives a hash size of " + std::to_string(*hash_size) + " for " + *hash);
    if (*salt_size == 0 || salt->size() != *salt_size)
      return fault("gives a salt of " + std::to_string(salt->size()) + " bytes for a salt size of " +
                   std::to_string(*salt_size));
    p.salt_size = *salt_size;
    p.block_size = *block_size;
    p.key_bits = *key_bits;
    p.hash_size = *hash_size;
    p.hash = *h;
    p.salt = std::move(*salt);
    return p;
  }

  // Elements are told apart by local name, whatever their prefix, and the first keyData,
  // dataIntegrity and password encryptedKey are the ones kept.
  xmlscan::Go start(std::string_view qname, std::span<const xmlscan::Attr> attrs, bool) {
    const std::string_view name = local_of(qname);
    element = std::string(name);
    if (name == "keyData" && !d.key_data) {
      d.key_data = params(attrs);
    } else if (name == "dataIntegrity" && !d.hmac_key) {
      d.hmac_key = binary(attrs, "encryptedHmacKey");
      d.hmac_value = binary(attrs, "encryptedHmacValue");
    } else if (name == "keyEncryptor") {
      const xmlscan::Attr* uri = find_attr(attrs, "uri");
      // An encryptedKey counts only inside a keyEncryptor with the password URI. Any other URI is
      // just noted, so that agile() can tell a file without a password key from a damaged one.
      in_password_encryptor = uri && value_of(*uri, scratch) == kPasswordEncryptor;
      if (!in_password_encryptor) d.other_encryptor = true;
    } else if (name == "encryptedKey" && in_password_encryptor && !d.password) {
      auto p = params(attrs);
      auto spin = number(attrs, "spinCount", kMaxSpinCount);
      auto input = binary(attrs, "encryptedVerifierHashInput"), value = binary(attrs, "encryptedVerifierHashValue"),
           key = binary(attrs, "encryptedKeyValue");
      if (p && spin && input && value && key) {
        PasswordKey k;
        // Moves the shared settings into the base part; the fields of PasswordKey itself follow
        // one by one.
        static_cast<CipherParams&>(k) = std::move(*p);
        k.spin_count = *spin;
        k.verifier_input = std::move(*input);
        k.verifier_value = std::move(*value);
        k.key_value = std::move(*key);
        d.password = std::move(k);
      }
    }
    // Stops the scan at the first fault, which is why agile() looks at `fault` before the
    // scanner's status.
    return d.fault.empty() ? xmlscan::Go::On : xmlscan::Go::Stop;
  }
  xmlscan::Go end(std::string_view qname) {
    if (local_of(qname) == "keyEncryptor") in_password_encryptor = false;
    return xmlscan::Go::On;
  }
  // The descriptor keeps its values in attributes, so character data is passed over.
  xmlscan::Go text(std::string_view, bool) { return xmlscan::Go::On; }
};

// `size` bytes of `bytes`, AES-CBC decrypted: the whole blocks that cover them must be there.
std::optional<std::string> cbc_open(std::string_view key, std::string_view iv, std::string_view bytes,
                                    std::size_t size) {
  // A 20-byte SHA-1 value needs 32 stored bytes and is cut back to 20 after decryption. Stored
  // bytes beyond the run are ignored.
  const std::size_t run = (size + 15) / 16 * 16;
  if (bytes.size() < run) return std::nullopt;
  std::string out(bytes.substr(0, run));
  if (!office_crypto::aes_cbc_decrypt(key, iv, out.data(), out.size())) return std::nullopt;
  out.resize(size);
  return out;
}

// A hash cut or padded (with 0x36) to `size` bytes, as the format sizes keys and IVs.
std::string fit(std::string h, std::size_t size) {
  // For a 32-byte key, a 64-byte SHA-512 digest loses its second half, while a 20-byte SHA-1
  // digest gains twelve bytes of 0x36.
  h.resize(size, '\x36');
  return h;
}

std::expected<std::string, EncryptionError> agile(std::string_view info, std::string package) {
  // Version (4), reserved (4), then the XML descriptor.
  Descriptor d;
  DescriptorHandler handler{d, {}, {}, false};
  xmlscan::Scanner scanner;
  std::size_t consumed = 0;
  // Needs at least 8 bytes in `info`, which decrypt_package() has checked.
  const std::string_view xml = info.substr(8);
  const auto status = scanner.feed(xml.data(), xml.size(), true, consumed, handler);
  if (!d.fault.empty()) return damaged_header(d.fault);
  if (status == xmlscan::Status::Error) {
    xmlscan::LineCounter lines;
    lines.add(xml.substr(0, scanner.error_at()));
    return damaged_header("its descriptor is not well-formed XML: " +
                          xmlscan::error_text(scanner.error(), lines.line()));
  }
  if (!d.password) {
    // Only a certificate opens it, which a password cannot stand in for.
    if (d.other_encryptor) return other_password();
    return damaged_header("its descriptor has no password key encryptor");
  }
  if (!d.key_data) return damaged_header("its descriptor has no keyData element");
  if (!d.hmac_key || !d.hmac_value) return damaged_header("its descriptor has no dataIntegrity element");
  const PasswordKey& pk = *d.password;
  const CipherParams& kd = *d.key_data;

  // The password's key for each of its three values: the salted hash spun `spinCount` times,
  // then hashed with the value's block key.
  const std::string password = office_crypto::utf16le(office_crypto::kDefaultPassword);
  office_crypto::Hasher hasher(pk.hash);
  std::string h = hasher.add(pk.salt).add(password).final();
  for (std::uint64_t i = 0; i < pk.spin_count; ++i) h = hasher.add_u32(static_cast<std::uint32_t>(i)).add(h).final();
  // Captures `h` by reference, so all its calls must come before `h` is wiped below.
  auto key_for = [&](std::string_view block_key) { return fit(hasher.add(h).add(block_key).final(), pk.key_bits / 8); };
  const std::string iv = fit(pk.salt, pk.block_size);
  // The block keys are passed as C strings, which works because none of them holds a zero byte;
  // one that did would be cut short there.
  auto input = cbc_open(key_for("\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79"), iv, pk.verifier_input, pk.salt_size);
  auto value = cbc_open(key_for("\xd7\xaa\x0f\x6d\x30\x61\x34\x4e"), iv, pk.verifier_value, pk.hash_size);
  // The package key is opened with the password's settings, but its length comes from keyData, the
  // element that describes how the package is encrypted.
  auto secret = cbc_open(key_for("\x14\x6e\x0b\xe7\xab\xac\xd0\xd6"), iv, pk.key_value, kd.key_bits / 8);
  OPENSSL_cleanse(h.data(), h.size());
  if (!input || !value || !secret) return damaged_header("its password key encryptor's values are cut short");
  // Checked ahead of the HMAC, so that a wrong password is reported as such and not as a damaged
  // package.
  if (office_crypto::digest(pk.hash, *input) != *value) return other_password();

  // The data integrity check: the HMAC of the whole stream as stored, its key and value
  // encrypted with the package's key.
  auto hmac_key =
      cbc_open(*secret, fit(office_crypto::digest(kd.hash, kd.salt, "\x5f\xb2\xad\x01\x0c\xb9\xe1\xf6"), kd.block_size),
               *d.hmac_key, kd.hash_size);
  auto hmac_value =
      cbc_open(*secret, fit(office_crypto::digest(kd.hash, kd.salt, "\xa0\x67\x7f\x02\xb2\x2c\x84\x33"), kd.block_size),
               *d.hmac_value, kd.hash_size);
  if (!hmac_key || !hmac_value) return damaged_header("its data integrity values are cut short");
  // Covers the size field and the encrypted bytes as stored, so it must run before the loop below
  // decrypts `package` in place.
  if (office_crypto::hmac(kd.hash, *hmac_key, package) != *hmac_value)
    return damaged_package("its data integrity check (HMAC) fails");

  auto size = stated_size(package);
  if (!size) return std::unexpected(size.error());
  const std::size_t run = static_cast<std::size_t>((*size + 15) / 16 * 16);
  office_crypto::Hasher segment_hash(kd.hash);
  // Each segment has its own IV, hashed from the keyData salt and the segment number. A stated
  // size of 5000 gives a run of 5008: segment 0 takes 4096 bytes, segment 1 the other 912, and
  // unwrap() cuts the result to 5000.
  for (std::size_t at = 0, segment = 0; at < run; at += kSegment, ++segment) {
    const std::string seg_iv =
        fit(segment_hash.add(kd.salt).add_u32(static_cast<std::uint32_t>(segment)).final(), kd.block_size);
    if (!office_crypto::aes_cbc_decrypt(*secret, seg_iv, package.data() + 8 + at, std::min(kSegment, run - at)))
      return decryption_failed();
  }
  OPENSSL_cleanse(secret->data(), secret->size());
  return unwrap(std::move(package), *size);
}

}  // namespace

std::expected<std::string, EncryptionError> decrypt_package(const CompoundFile& file) {
  if (!file.has_stream("EncryptionInfo")) return damaged_header("the stream is missing");
  // Refused before it is read: the bound holds the encrypted bytes as well as the decrypted ones.
  if (file.stated_size("EncryptedPackage") > kMaxEncryptedPackage + kSegment + 8)
    return std::unexpected(
        EncryptionError{false, "the encrypted package holds " + std::to_string(file.stated_size("EncryptedPackage")) +
                                   " bytes, more than the " + std::to_string(kMaxEncryptedPackage >> 30) +
                                   " GiB an encrypted workbook may hold (it is decrypted in memory)"});
  auto info = file.stream({"EncryptionInfo"});
  if (!info) return damaged_header(info.error());
  if (info->size() < 8) return damaged_header("it is cut short");
  // A missing package stream has a stated size of 0 and so passes the bound above; it is reported
  // here.
  auto package = file.stream({"EncryptedPackage"});
  if (!package) return damaged_package(package.error());
  // Two little-endian 16-bit numbers: 04 00 04 00 is version 4.4 and goes to agile(), 03 00 02 00
  // is 3.2 and goes to standard(). The casts keep bytes of 0x80 and above from turning negative.
  const std::uint32_t major = static_cast<unsigned char>((*info)[0]) | (static_cast<unsigned char>((*info)[1]) << 8);
  const std::uint32_t minor = static_cast<unsigned char>((*info)[2]) | (static_cast<unsigned char>((*info)[3]) << 8);
  if (major == 4 && minor == 4) return agile(*info, std::move(*package));
  if (major >= 2 && major <= 4 && minor == 2) return standard(*info, std::move(*package));
  return damaged_header("its version " + std::to_string(major) + "." + std::to_string(minor) +
                        " is not one Office writes (2.2 to 4.2 for Standard, 4.4 for Agile encryption)");
}

}  // namespace kv::workbook
