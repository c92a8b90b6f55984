#pragma once
// Cryptographic primitives over OpenSSL. Byte strings are std::string.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nelvo::platform {

// OpenSSL refused an operation (bad key size, no entropy, ...).
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& what) : std::runtime_error(what) {}
};

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// `n` bytes from the system's secure random source.
std::string secureRandomBytes(std::size_t n);

// AES-256-GCM. seal returns ciphertext followed by the 16-byte tag. open
// returns the plaintext, or nullopt when the key, nonce, aad or any byte of
// the sealed data does not match. Both throw CryptoError on a key that is not
// 32 bytes or a nonce that is not 12 bytes.
std::string aesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                       std::string_view aad = {});
std::optional<std::string> aesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                                      std::string_view aad = {});
// Same with a fresh random nonce, stored in front: nonce || ciphertext || tag.
std::string aesGcmSealWithNonce(std::string_view key, std::string_view plaintext, std::string_view aad = {});
std::optional<std::string> aesGcmOpenWithNonce(std::string_view key, std::string_view box, std::string_view aad = {});

// Raw 32-byte digests.
std::string sha256(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);

// Compares in time independent of where the inputs differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

// Encodings. Decoders return nullopt on malformed input.
std::string toHex(std::string_view bytes);  // lower case
std::optional<std::string> fromHex(std::string_view hex);
std::string toBase64(std::string_view bytes);
std::optional<std::string> fromBase64(std::string_view text);
std::string toBase64Url(std::string_view bytes);  // no padding
std::optional<std::string> fromBase64Url(std::string_view text);  // padding optional

}  // namespace nelvo::platform
