/*
 * Encrypts a plain workbook stream or a zipped package under a password, so that tests can hand
 * the result to a reader. For a workbook stream, the FILEPASS body is built first, with_filepass
 * inserts it, and encrypt_bodies then changes the record bodies in place. That order matters,
 * because the XOR index and the RC4 block both depend on a byte's offset in the finished stream.
 * For a package, repeated hashing turns the password into a key, and the result is a descriptor
 * and an encrypted package as two named streams. Except under XOR, salts and verifiers are drawn
 * afresh, so two calls give different bytes.
 */
#include "workbook/encrypt_fixture.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <stdexcept>

#include "core/base64.h"

namespace kv::test {
namespace {

// Appends the low 16 bits, low byte first: 0x0809 becomes 09 08. Higher bits are dropped without
// an error, so a length written here has to be under 65,536.
void u16(std::string& p, std::uint32_t v) {
  p += static_cast<char>(v & 0xFF);
  p += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& p, std::uint32_t v) {
  u16(p, v & 0xFFFF);
  u16(p, v >> 16);
}
std::string le32(std::uint32_t v) {
  std::string s;
  u32(s, v);
  return s;
}
// There is no bounds check: p + 1 must lie inside b, which the record walks ensure with `at + 4 <=
// s.size()`. The casts stop bytes from 0x80 up being sign-extended.
std::uint32_t rd16(const std::string& b, std::size_t p) {
  return static_cast<unsigned char>(b[p]) | (static_cast<unsigned char>(b[p + 1]) << 8);
}

// Widens each byte to one code unit, so bytes from 0x80 up come out as U+0080 to U+00FF; UTF-8
// input would not be decoded.
std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) u16(out, static_cast<unsigned char>(c));
  return out;
}

std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("RAND_bytes");
  return s;
}

const EVP_MD* md(const std::string& name) {
  const EVP_MD* m = EVP_get_digestbyname(name.c_str());
  if (!m) throw std::runtime_error("no digest " + name);
  return m;
}

// The digest's own length sets the result's size, 16 bytes for MD5 and 20 for SHA1, and the bytes
// may include zeros.
std::string hash(const std::string& name, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md(name), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The key's length picks the cipher: 32 bytes with "CBC" gives AES-256-CBC. An empty iv is passed
// as null, as ECB takes none.
std::string aes(const std::string& mode, const std::string& key, const std::string& iv, std::string data) {
  // Zero-fills to whole 16-byte blocks, so a 20-byte SHA1 hash becomes 32 bytes. With OpenSSL's
  // own padding turned off below, the update call then writes everything and no final call is
  // needed.
  data.resize((data.size() + 15) / 16 * 16, '\0');
  const std::string name = "AES-" + std::to_string(key.size() * 8) + "-" + mode;
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(name.c_str());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  std::string out(data.size(), '\0');
  const bool ok =
      cipher &&
      EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) == 1;
  // The context is freed before the check, so the throw does not leak it.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("cannot encrypt with " + name);
  return out;
}

// A stream as `write_compound` stores it: whole 512-byte sectors, at least 4,096 bytes.
std::string as_stored(std::string s, char fill) {
  // Rounds up to whole sectors, then to the minimum: 100 bytes become 4,096 and 4,097 become
  // 4,608.
  s.resize(std::max<std::size_t>(4096, (s.size() + 511) / 512 * 512), fill);
  return s;
}

// RC4, as the legacy workbooks use it: one key stream per 1024-byte block of the stream.
class Rc4 {
 public:
  explicit Rc4(const std::string& key) {
    for (int i = 0; i < 256; ++i) s_[i] = static_cast<unsigned char>(i);
    // Key scheduling repeats the key over all 256 entries, so the key must not be empty, and its
    // length matters as well as its bytes.
    for (int i = 0, j = 0; i < 256; ++i) {
      j = (j + s_[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
      std::swap(s_[i], s_[j]);
    }
  }
  // Each call moves the state on by one byte and cannot go back, so starting a block's stream
  // again takes a new object.
  unsigned char next() {
    i_ = (i_ + 1) & 0xFF;
    j_ = (j_ + s_[i_]) & 0xFF;
    std::swap(s_[i_], s_[j_]);
    return s_[(s_[i_] + s_[j_]) & 0xFF];
  }

 private:
  std::array<unsigned char, 256> s_{};
  int i_ = 0, j_ = 0;
};

// Appending the block number to the base gives each block its own key. Rc4 uses all 16 bytes of
// the MD5; CryptoApi cuts the SHA1 to key_bits / 8, so 56 bits give 7 bytes.
std::string block_key(XlsCipher cipher, const std::string& base, std::uint32_t block, std::uint32_t key_bits) {
  if (cipher == XlsCipher::Rc4) return hash("MD5", base + le32(block));
  std::string key = hash("SHA1", base + le32(block)).substr(0, key_bits / 8);
  // A 40-bit key is 5 bytes followed by 11 zeros. Rc4 repeats its key, so the 5 bytes alone would
  // give another key stream.
  if (key_bits == 40) key.resize(16, '\0');
  return key;
}

// XOR obfuscation, written from the older account of the format rather than the one the reader
// follows: the 16-bit key from two rotating registers, the key sequence as the password and pad
// bytes combined with the key and rotated two bits left, each byte combined with it and then
// rotated three bits right.
std::uint16_t rotate16(std::uint16_t v) { return static_cast<std::uint16_t>((v << 1) | (v >> 15)); }
// Takes the password last character first. `last` depends only on the password's length, while
// `base` goes into the key for each set bit. On the first step base turns from 0x8000 to 0x0001,
// is odd, and becomes 0x1021.
std::uint16_t xor_key(const std::string& password) {
  std::uint16_t key = 0, base = 0x8000, last = 0xFFFF;
  for (auto it = password.rbegin(); it != password.rend(); ++it) {
    const unsigned c = static_cast<unsigned char>(*it) & 0x7F;
    // Eight steps run for a 7-bit character: the eighth never changes the key but still moves both
    // registers on.
    for (int bit = 0; bit < 8; ++bit) {
      base = rotate16(base);
      if (base & 1) base ^= 0x1020;
      last = rotate16(last);
      if (last & 1) last ^= 0x1020;
      if ((c >> bit) & 1) key ^= base;
    }
  }
  return static_cast<std::uint16_t>(key ^ last);
}
// The password's verifier: its bytes and length, last first, through a 15-bit rotation.
std::uint16_t xor_verifier(const std::string& password) {
  // The length goes in front so that the reversed walk takes it last. For "a" the walk gives 0x61,
  // then 0xC2 ^ 1 = 0xC3, and the final XOR makes 0xCE88.
  std::string bytes(1, static_cast<char>(password.size()));
  bytes += password;
  std::uint16_t v = 0;
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it)
    v = static_cast<std::uint16_t>(((v & 0x4000) ? 1 : 0) | ((v << 1) & 0x7FFF)) ^ static_cast<unsigned char>(*it);
  return static_cast<std::uint16_t>(v ^ 0xCE4B);
}
unsigned char rotl8(unsigned char b, int n) { return static_cast<unsigned char>((b << n) | (b >> (8 - n))); }
// Even positions take the key's low byte and odd ones its high byte. The fill has 15 bytes, so the
// password must supply at least the first position.
std::array<unsigned char, 16> xor_sequence(const std::string& password, std::uint16_t key) {
  static const unsigned char kFill[] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                        0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};
  std::array<unsigned char, 16> seq{};
  for (std::size_t i = 0; i < 16; ++i) {
    const unsigned char c = i < password.size() ? static_cast<unsigned char>(password[i]) : kFill[i - password.size()];
    seq[i] = rotl8(static_cast<unsigned char>(c ^ (i & 1 ? key >> 8 : key & 0xFF)), 2);
  }
  return seq;
}

// Records of these types keep their whole body in the clear. 0x0085 is not among them because only
// its first four bytes stay clear, which encrypt_bodies handles itself.
constexpr std::array<std::uint32_t, 7> kClearRecords = {0x0809, 0x002F, 0x00E1, 0x0194, 0x0195, 0x0196, 0x0138};

// FILEPASS after the first BOF; the sheets' positions move past it.
std::string with_filepass(const std::string& plain, const std::string& filepass) {
  // The first record's 4-byte header plus its body: a 16-byte BOF body puts FILEPASS at offset 20.
  const std::size_t first = 4 + rd16(plain, 2);
  std::string record;
  u16(record, 0x002F);
  u16(record, static_cast<std::uint32_t>(filepass.size()));
  record += filepass;
  std::string s = plain.substr(0, first) + record + plain.substr(first);
  // Walks from header to header over the stream with FILEPASS already in it, and stops when fewer
  // than four bytes are left.
  for (std::size_t at = 0; at + 4 <= s.size(); at += 4 + rd16(s, at + 2)) {
    if (rd16(s, at) != 0x0085) continue;
    std::uint32_t pos;
    std::memcpy(&pos, &s[at + 4], 4);
    // Everything after the first BOF moved by the same amount, header included: an RC4 body of 54
    // bytes shifts each position by 58.
    pos += static_cast<std::uint32_t>(record.size());
    std::memcpy(&s[at + 4], &pos, 4);
  }
  return s;
}

// Each byte of the bodies that are not left in the clear changed by `change(byte, stream offset,
// record size)`.
template <class Change>
void encrypt_bodies(std::string& s, Change&& change) {
  // Only bodies are changed, so the type and length of the next record can still be read while the
  // walk goes on.
  for (std::size_t at = 0; at + 4 <= s.size(); at += 4 + rd16(s, at + 2)) {
    const std::uint32_t type = rd16(s, at), len = rd16(s, at + 2);
    if (std::find(kClearRecords.begin(), kClearRecords.end(), type) != kClearRecords.end()) continue;
    // A sheet entry starts at 4 to leave its stream position readable. The size test stops a last
    // record whose length runs past the end.
    for (std::size_t i = type == 0x0085 ? 4 : 0; i < len && at + 4 + i < s.size(); ++i)
      s[at + 4 + i] = static_cast<char>(change(static_cast<unsigned char>(s[at + 4 + i]), at + 4 + i, len));
  }
}

std::string xor_obfuscated(const std::string& plain, const std::string& password) {
  // The first two bytes of the BOF body give the version, which decides whether FILEPASS is 4
  // bytes or 6.
  const bool biff5 = rd16(plain, 4) == 0x0500;
  const std::uint16_t key = xor_key(password);
  std::string filepass;
  if (!biff5) u16(filepass, 0);  // Excel 97 names the kind first: XOR obfuscation
  u16(filepass, key);
  u16(filepass, xor_verifier(password));
  std::string s = with_filepass(plain, filepass);
  const auto seq = xor_sequence(password, key);
  encrypt_bodies(s, [&](unsigned char b, std::size_t offset, std::uint32_t len) {
    // The index joins stream offset and record length: offset 24 in a 10-byte record uses seq[2],
    // as 34 & 15 is 2. Rotating left by 5 is the same as right by 3.
    return rotl8(static_cast<unsigned char>(b ^ seq[(offset + len) & 0x0F]), 5);
  });
  return s;
}

}  // namespace

// Both RC4 kinds differ only in how base and the FILEPASS fields are made; the verifier and body
// steps are shared. key_bits counts for CryptoApi alone.
std::string encrypt_xls_stream(const std::string& plain, const std::string& password, XlsCipher cipher,
                               std::uint32_t key_bits) {
  if (cipher == XlsCipher::Xor) return xor_obfuscated(plain, password);
  const std::string salt = random_bytes(16), verifier = random_bytes(16);
  std::string base, filepass;
  u16(filepass, 1);  // RC4
  if (cipher == XlsCipher::Rc4) {
    // Five bytes of the password's hash and the 16-byte salt, repeated 16 times, make 336 bytes;
    // the MD5 of those is cut to five bytes again.
    const std::string h0 = hash("MD5", utf16(password)).substr(0, 5);
    std::string buf;
    for (int i = 0; i < 16; ++i) buf += h0 + salt;
    base = hash("MD5", buf).substr(0, 5);
    u16(filepass, 1);
    u16(filepass, 1);
    filepass += salt;
  } else {
    base = hash("SHA1", salt + utf16(password));
    u16(filepass, 4);
    u16(filepass, 2);
    u32(filepass, 0x04);
    std::string header;
    // A 40-bit key size is written as 0, while the key itself is still made from 40 bits.
    for (std::uint32_t v : {0x04u, 0u, 0x6801u, 0x8004u, key_bits == 40 ? 0u : key_bits, 1u, 0u, 0u}) u32(header, v);
    header += utf16("Microsoft Base Cryptographic Provider v1.0") + std::string(2, '\0');
    u32(filepass, static_cast<std::uint32_t>(header.size()));
    filepass += header;
    u32(filepass, 16);
    filepass += salt;
  }
  // The verifier and its hash, one run of block 0's key stream.
  {
    // One Rc4 object covers both values: the verifier takes key-stream bytes 0 to 15 and its hash
    // those from 16 on.
    Rc4 rc4(block_key(cipher, base, 0, key_bits));
    const std::string check = verifier + hash(cipher == XlsCipher::Rc4 ? "MD5" : "SHA1", verifier);
    std::string sealed;
    for (char c : check) sealed += static_cast<char>(c ^ rc4.next());
    filepass += sealed.substr(0, 16);
    // The hash's size sits between the two sealed parts and is itself not encrypted.
    if (cipher == XlsCipher::CryptoApi) u32(filepass, 20);
    filepass += sealed.substr(16);
  }

  // FILEPASS must be complete here, since its size moves the later bytes and so decides which
  // key-stream byte each one gets.
  std::string s = with_filepass(plain, filepass);

  // Each byte under the key stream of its stream offset; headers and clear bodies pass it by.
  std::map<std::uint32_t, std::string> streams;  // block → its 1024 key-stream bytes
  // Offset 2500 falls in block 2, byte 452. A block's 1,024 bytes are made on first use and kept
  // in `streams`. Header bytes use up their place in the key stream though they are not encrypted.
  auto key_byte = [&](std::size_t offset) {
    const auto block = static_cast<std::uint32_t>(offset / 1024);
    auto it = streams.find(block);
    if (it == streams.end()) {
      Rc4 rc4(block_key(cipher, base, block, key_bits));
      std::string ks(1024, '\0');
      for (auto& c : ks) c = static_cast<char>(rc4.next());
      it = streams.emplace(block, std::move(ks)).first;
    }
    return it->second[offset % 1024];
  };
  encrypt_bodies(s, [&](unsigned char b, std::size_t offset, std::uint32_t) {
    return b ^ static_cast<unsigned char>(key_byte(offset));
  });
  return s;
}

std::vector<std::pair<std::string, std::string>> encrypt_package(const std::string& zip, const std::string& password,
                                                                 const PackageEncryption& how) {
  const std::size_t key_size = how.key_bits / 8;
  std::string package;
  // The zip's size as 64 bits with the upper half zero, so it must be under 4 GiB. The zero fill
  // after the last block hides the true end, which this size gives back.
  u32(package, static_cast<std::uint32_t>(zip.size()));
  u32(package, 0);
  std::string info;
  if (!how.agile) {
    const std::string salt = random_bytes(16), verifier = random_bytes(16);
    std::string h = hash("SHA1", salt + utf16(password));
    // The round number goes in front of the hash. The count is fixed here; how.spin_count is used
    // only for Agile.
    for (std::uint32_t i = 0; i < 50'000; ++i) h = hash("SHA1", le32(i) + h);
    h = hash("SHA1", h + le32(0));
    std::string pad1(64, '\x36'), pad2(64, '\x5C');
    // The 20-byte hash changes only the first 20 bytes of each 64-byte pad. The two digests
    // together give 40 bytes, enough for a 32-byte key.
    for (std::size_t i = 0; i < h.size(); ++i) pad1[i] ^= h[i], pad2[i] ^= h[i];
    const std::string key = (hash("SHA1", pad1) + hash("SHA1", pad2)).substr(0, key_size);
    u16(info, 4);
    u16(info, 2);
    u32(info, 0x24);
    std::string header;
    const std::uint32_t alg = how.key_bits == 128 ? 0x660E : how.key_bits == 192 ? 0x660F : 0x6610;
    for (std::uint32_t v : {0x24u, 0u, alg, 0x8004u, how.key_bits, 0x18u, 0u, 0u}) u32(header, v);
    header += utf16("Microsoft Enhanced RSA and AES Cryptographic Provider") + std::string(2, '\0');
    u32(info, static_cast<std::uint32_t>(header.size()));
    info += header;
    u32(info, 16);
    info += salt + aes("ECB", key, "", verifier);
    // States the hash's true 20 bytes, though its encrypted form takes 32.
    u32(info, 20);
    info += aes("ECB", key, "", hash("SHA1", verifier));
    package += aes("ECB", key, "", zip);
    return {{"EncryptionInfo", info}, {"EncryptedPackage", how.padded ? as_stored(package, '\0') : package}};
  }

  const std::string& H = how.hash;
  // The package is encrypted with `secret`, not with a key from the password; the password's keys
  // only seal `secret` and the verifier.
  const std::string key_salt = random_bytes(16), password_salt = random_bytes(16), secret = random_bytes(key_size);
  const std::string input = random_bytes(16);
  const std::size_t hash_size = hash(H, "").size();
  // Cuts a long hash or fills a short one with 0x36: a 20-byte SHA1 would get 12 fill bytes for a
  // 256-bit key.
  auto fit = [](std::string s, std::size_t n) {
    s.resize(n, '\x36');
    return s;
  };
  std::string h = hash(H, password_salt + utf16(password));
  for (std::uint32_t i = 0; i < how.spin_count; ++i) h = hash(H, le32(i) + h);
  // The eight bytes of block_key give each sealed value its own key from the same password hash h;
  // the IV is the password salt each time.
  auto seal = [&](const char* block_key, const std::string& data) {
    return aes("CBC", fit(hash(H, h + std::string(block_key, 8)), key_size), password_salt, data);
  };
  // CBC starts again for each 4,096-byte segment with an IV made from its number. A 9,000-byte zip
  // gives segments of 4,096, 4,096 and 808 bytes, the last filled to 816.
  for (std::size_t at = 0, segment = 0; at < zip.size(); at += 4096, ++segment)
    package += aes("CBC", secret, fit(hash(H, key_salt + le32(static_cast<std::uint32_t>(segment))), 16),
                   zip.substr(at, 4096));
  // This has to come before the HMAC, which covers the stored bytes: the size field, the blocks
  // and any fill.
  if (how.padded) package = as_stored(package, '\0');
  const std::string hmac_key = random_bytes(hash_size);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  HMAC(md(H), hmac_key.data(), static_cast<int>(hmac_key.size()),
       reinterpret_cast<const unsigned char*>(package.data()), package.size(), mac, &mac_size);
  // These two values are sealed under `secret`, with IVs made from key_salt, so they can be opened
  // only once the package key is known.
  auto sealed_integrity = [&](const char* block_key, const std::string& data) {
    return base64::encode(aes("CBC", secret, fit(hash(H, key_salt + std::string(block_key, 8)), 16), data));
  };
  // Shared by keyData and encryptedKey, so each attribute occurs twice in the descriptor. It ends
  // inside saltValue, and each user adds its own salt.
  const std::string params = "saltSize=\"16\" blockSize=\"16\" keyBits=\"" + std::to_string(how.key_bits) +
                             "\" hashSize=\"" + std::to_string(hash_size) +
                             "\" cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"" + H +
                             "\" saltValue=\"";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
      "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\" "
      "xmlns:c=\"http://schemas.microsoft.com/office/2006/keyEncryptor/certificate\">"
      "<keyData " +
      params + base64::encode(key_salt) +
      "\"/>"
      "<dataIntegrity encryptedHmacKey=\"" +
      sealed_integrity("\x5f\xb2\xad\x01\x0c\xb9\xe1\xf6", hmac_key) + "\" encryptedHmacValue=\"" +
      sealed_integrity("\xa0\x67\x7f\x02\xb2\x2c\x84\x33", std::string(reinterpret_cast<char*>(mac), mac_size)) +
      "\"/><keyEncryptors><keyEncryptor uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<p:encryptedKey spinCount=\"" +
      std::to_string(how.spin_count) + "\" " + params + base64::encode(password_salt) +
      "\" encryptedVerifierHashInput=\"" + base64::encode(seal("\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79", input)) +
      "\" encryptedVerifierHashValue=\"" + base64::encode(seal("\xd7\xaa\x0f\x6d\x30\x61\x34\x4e", hash(H, input))) +
      "\" encryptedKeyValue=\"" + base64::encode(seal("\x14\x6e\x0b\xe7\xab\xac\xd0\xd6", secret)) +
      "\"/></keyEncryptor></keyEncryptors></encryption>";
  // Version 4.4 and the flags take eight bytes; the XML follows them directly.
  u16(info, 4);
  u16(info, 4);
  u32(info, 0x40);
  // Spaces after the root element keep the padded stream well-formed XML.
  return {{"EncryptionInfo", as_stored(info + xml, ' ')}, {"EncryptedPackage", package}};
}

}  // namespace kv::test
