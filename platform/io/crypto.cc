/*
 * Seals and opens data with AES-256-GCM, draws random bytes, computes SHA-256 and HMAC, and
 * converts bytes to and from hex and Base64. The cryptographic calls go through the table that
 * ssl() fills on first use, while the text conversions need no library. Sealed data is the
 * ciphertext followed by the tag, and the WithNonce pair also puts the nonce in front. Failures of
 * set-up or of the library throw CryptoError; input that cannot be opened or decoded gives nullopt
 * instead.
 */
#include "platform/io/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "platform/io/system_library.h"

namespace nelvo::platform {

namespace {

// The cryptography library, loaded on the first call that needs it rather
// than with the program: starting up encrypts, hashes and draws no random
// bytes, and the library costs a megabyte and more resident once loaded.
// The calls keep OpenSSL's own names and types.
struct SslCalls {
  // The types are taken from OpenSSL's own declarations, so a call through the table is checked
  // against the real signature.
  decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free = nullptr;
  decltype(&::EVP_CIPHER_CTX_ctrl) EVP_CIPHER_CTX_ctrl = nullptr;
  decltype(&::EVP_EncryptInit_ex) EVP_EncryptInit_ex = nullptr;
  decltype(&::EVP_EncryptUpdate) EVP_EncryptUpdate = nullptr;
  decltype(&::EVP_EncryptFinal_ex) EVP_EncryptFinal_ex = nullptr;
  decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex = nullptr;
  decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate = nullptr;
  decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex = nullptr;
  decltype(&::EVP_aes_256_gcm) EVP_aes_256_gcm = nullptr;
  decltype(&::EVP_sha256) EVP_sha256 = nullptr;
  decltype(&::EVP_Digest) EVP_Digest = nullptr;
  decltype(&::HMAC) HMAC = nullptr;
  decltype(&::RAND_bytes) RAND_bytes = nullptr;
  decltype(&::OPENSSL_cleanse) OPENSSL_cleanse = nullptr;
  decltype(&::CRYPTO_memcmp) CRYPTO_memcmp = nullptr;
  decltype(&::OPENSSL_init_crypto) OPENSSL_init_crypto = nullptr;
};

// Set before the first call: the library's own default would read the
// system's openssl.cnf (and load what it names) and its error texts on first
// use, some 0.6 MB resident for the life of the process. Sealing, hashing and
// random bytes need neither: the built-in default provider does them all.
constexpr uint64_t kInitOptions = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                                  OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS;

// Loaded once; the library stays for the life of the process. A library that
// cannot be loaded fails each call as OpenSSL refusing it would.
const SslCalls& ssl() {
  // The static is set once, and a null result is kept too: later calls throw again without another
  // attempt to load.
  static const SslCalls* calls = system_library::load<SslCalls>(
      "libcrypto.so.3", "Sealing, hashing and random bytes are unavailable", [](void* library, SslCalls& c) {
        using system_library::bind;
        // The chain stops at the first name that cannot be bound. OPENSSL_init_crypto is called
        // last because its own pointer has to be bound first, and the options count only if no
        // other call has initialised the library before.
        return bind(library, "EVP_CIPHER_CTX_new", c.EVP_CIPHER_CTX_new) &&
               bind(library, "EVP_CIPHER_CTX_free", c.EVP_CIPHER_CTX_free) &&
               bind(library, "EVP_CIPHER_CTX_ctrl", c.EVP_CIPHER_CTX_ctrl) &&
               bind(library, "EVP_EncryptInit_ex", c.EVP_EncryptInit_ex) &&
               bind(library, "EVP_EncryptUpdate", c.EVP_EncryptUpdate) &&
               bind(library, "EVP_EncryptFinal_ex", c.EVP_EncryptFinal_ex) &&
               bind(library, "EVP_DecryptInit_ex", c.EVP_DecryptInit_ex) &&
               bind(library, "EVP_DecryptUpdate", c.EVP_DecryptUpdate) &&
               bind(library, "EVP_DecryptFinal_ex", c.EVP_DecryptFinal_ex) &&
               bind(library, "EVP_aes_256_gcm", c.EVP_aes_256_gcm) &&
               bind(library, "EVP_sha256", c.EVP_sha256) &&
               bind(library, "EVP_Digest", c.EVP_Digest) &&
               bind(library, "HMAC", c.HMAC) &&
               bind(library, "RAND_bytes", c.RAND_bytes) &&
               bind(library, "OPENSSL_cleanse", c.OPENSSL_cleanse) &&
               bind(library, "CRYPTO_memcmp", c.CRYPTO_memcmp) &&
               bind(library, "OPENSSL_init_crypto", c.OPENSSL_init_crypto) &&
               c.OPENSSL_init_crypto(kInitOptions, nullptr) == 1;
      });
  if (!calls) throw CryptoError("the cryptography library (libcrypto.so.3) cannot be loaded");
  return *calls;
}

// A non-null context can only come from a loaded table, so ssl() does not throw here while the
// pointer is being destroyed.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { ssl().EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// OpenSSL receives the key and the nonce as bare pointers without lengths, so a shorter string
// would make it read past the end.
void checkKeyAndNonce(std::string_view key, std::string_view nonce) {
  if (key.size() != kAesKeySize) throw CryptoError("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != kGcmNonceSize) throw CryptoError("AES-256-GCM needs a 12-byte nonce");
}

// OpenSSL takes these lengths as int. Anything above 1073741823 bytes throws here instead of
// turning into a wrong or negative length.
int len(std::string_view s) {
  if (s.size() > static_cast<size_t>(INT32_MAX / 2)) throw CryptoError("input too large");
  return static_cast<int>(s.size());
}

}  // namespace

std::string secureRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && ssl().RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw CryptoError("secure random source failed");
  return out;
}

std::string aesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                       std::string_view aad) {
  checkKeyAndNonce(key, nonce);
  CipherCtx ctx(ssl().EVP_CIPHER_CTX_new());
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce handed over, since the nonce is read with the length known at that moment.
  if (!ctx || ssl().EVP_EncryptInit_ex(ctx.get(), ssl().EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      ssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) != 1 ||
      ssl().EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1)
    throw CryptoError("AES-256-GCM set-up failed");
  int outl = 0;
  // A null output pointer marks the bytes as authenticated but not encrypted. They have to go in
  // before the plaintext, and they are not part of the result, so the opener must supply the same
  // aad.
  if (!aad.empty() && ssl().EVP_EncryptUpdate(ctx.get(), nullptr, &outl, u(aad), len(aad)) != 1)
    throw CryptoError("AES-256-GCM aad failed");
  // GCM ciphertext is as long as its plaintext, so the buffer needs room for just that and the
  // tag. An empty plaintext yields the tag alone.
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int total = 0;
  if (!plaintext.empty()) {
    if (ssl().EVP_EncryptUpdate(ctx.get(), o, &outl, u(plaintext), len(plaintext)) != 1)
      throw CryptoError("AES-256-GCM encryption failed");
    total = outl;
  }
  // Adds no bytes in GCM but completes the tag, which can be fetched only after this call.
  if (ssl().EVP_EncryptFinal_ex(ctx.get(), o + total, &outl) != 1) throw CryptoError("AES-256-GCM encryption failed");
  total += outl;
  if (ssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), o + total) != 1)
    throw CryptoError("AES-256-GCM tag failed");
  out.resize(static_cast<size_t>(total) + kGcmTagSize);
  return out;
}

std::optional<std::string> aesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                                      std::string_view aad) {
  checkKeyAndNonce(key, nonce);
  // Input of exactly the tag's size is allowed: it is a sealed empty plaintext.
  if (sealed.size() < kGcmTagSize) return std::nullopt;
  std::string_view cipher = sealed.substr(0, sealed.size() - kGcmTagSize);
  // Copied because the control call takes a pointer to non-const data.
  std::string tag(sealed.substr(sealed.size() - kGcmTagSize));
  CipherCtx ctx(ssl().EVP_CIPHER_CTX_new());
  if (!ctx || ssl().EVP_DecryptInit_ex(ctx.get(), ssl().EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      ssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) != 1 ||
      ssl().EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1)
    throw CryptoError("AES-256-GCM set-up failed");
  int outl = 0;
  if (!aad.empty() && ssl().EVP_DecryptUpdate(ctx.get(), nullptr, &outl, u(aad), len(aad)) != 1) return std::nullopt;
  std::string out(cipher.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int total = 0;
  if (!cipher.empty()) {
    if (ssl().EVP_DecryptUpdate(ctx.get(), o, &outl, u(cipher), len(cipher)) != 1) return std::nullopt;
    total = outl;
  }
  // The expected tag must be in place before the final call, which does the comparison.
  if (ssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag.data()) != 1)
    return std::nullopt;
  // By now the decrypted bytes are in the buffer but unverified. If the tag does not match,
  // because the key, nonce, aad or data differ, they are wiped and the caller gets nothing of
  // them.
  if (ssl().EVP_DecryptFinal_ex(ctx.get(), o + total, &outl) != 1) {
    ssl().OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  total += outl;
  out.resize(static_cast<size_t>(total));
  return out;
}

// GCM must not see the same nonce twice under one key, so each call draws a new one. It is not
// secret and travels in front of the ciphertext, where aesGcmOpenWithNonce() cuts it off again.
std::string aesGcmSealWithNonce(std::string_view key, std::string_view plaintext, std::string_view aad) {
  std::string nonce = secureRandomBytes(kGcmNonceSize);
  return nonce + aesGcmSeal(key, nonce, plaintext, aad);
}

std::optional<std::string> aesGcmOpenWithNonce(std::string_view key, std::string_view box, std::string_view aad) {
  // Checked before cutting, because substr() throws when the start lies beyond the end of the box.
  if (box.size() < kGcmNonceSize + kGcmTagSize) return std::nullopt;
  return aesGcmOpen(key, box.substr(0, kGcmNonceSize), box.substr(kGcmNonceSize), aad);
}

// Returns the 32 raw bytes of the digest; pass them through toHex() for the usual text form.
std::string sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int outl = 0;
  if (ssl().EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &outl, ssl().EVP_sha256(),
                 nullptr) != 1)
    throw CryptoError("SHA-256 failed");
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  // Sized for the largest digest OpenSSL knows, then cut to the length it reports, 32 bytes for
  // SHA-256.
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int outl = 0;
  if (!ssl().HMAC(ssl().EVP_sha256(), key.data(), len(key), u(data), data.size(), reinterpret_cast<unsigned char*>(out.data()),
            &outl))
    throw CryptoError("HMAC-SHA256 failed");
  out.resize(outl);
  return out;
}

// Different lengths return at once. For equal lengths the time taken does not depend on where the
// first difference lies, unlike with ==. Two empty strings are equal without loading the library.
bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return ssl().CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string toHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The loop variable is unsigned so that bytes from 0x80 up give no negative index: 0xAF yields
  // the indexes 10 and 15, hence "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Accepts both cases, and an empty string gives empty bytes. An odd length or a single foreign
// character rejects the whole text.
std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "aF" this is 10 * 16 + 15 = 175, the byte 0xAF.
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

namespace {
const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from kB64 in the last two characters only, since + and / have meanings of their own in
// URLs.
const char* kB64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  // Room for the padded length, four characters for each started group of three bytes: 4 bytes
  // give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, read off as four groups of six. "Man" gives 19, 22, 5 and 46,
    // which is "TWFu".
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte fills two characters, the second with four zero bits at its end: "M" becomes "TQ", or
  // "TQ==" with padding.
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    // Two bytes fill three characters, the last with two zero bits: "Ma" becomes "TWE" or "TWE=".
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Strict decoder: whitespace, characters outside the alphabet and misplaced padding all give
// nullopt, while an empty text gives an empty string.
std::optional<std::string> decode(std::string_view text, const char* alphabet, bool padRequired) {
  int table[256];
  for (int& t : table) t = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  size_t end = text.size();
  size_t padding = 0;
  // Takes off two signs at most; a third one stays in the text and fails the table lookup below.
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  if (padRequired && text.size() % 4 != 0) return std::nullopt;
  // Where padding is optional it still has to be complete if present: "TQ" and "TQ==" decode,
  // "TQ=" does not.
  if (padding && text.size() % 4 != 0) return std::nullopt;
  // A single left-over character carries six bits, too few for a byte.
  if (end % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(end / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    int v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;
    // Old bits are not masked off; they drop out at the top of acc, and only the low ones are
    // read. For "TQ", 19 * 64 + 16 = 1232 with 12 bits held, and 1232 >> 4 is 77, "M". The four
    // bits left are zero; "TR" would leave 1 there and is refused.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero in a canonical encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}
}  // namespace

std::string toBase64(std::string_view bytes) { return encode(bytes, kB64, true); }
// The standard form insists on padding, as toBase64() writes it; the URL form writes none and
// accepts text with or without it.
std::optional<std::string> fromBase64(std::string_view text) { return decode(text, kB64, true); }
std::string toBase64Url(std::string_view bytes) { return encode(bytes, kB64Url, false); }
std::optional<std::string> fromBase64Url(std::string_view text) { return decode(text, kB64Url, false); }

}  // namespace nelvo::platform
