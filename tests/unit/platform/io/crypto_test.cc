/*
 * Checks hashing, AES-GCM sealing, random bytes, constant-time comparison and text encodings
 * against fixed vectors and by round trips. Sealed data is the ciphertext followed by its tag, and
 * the WithNonce pair also carries the nonce, so only the key is needed to open it. Data that does
 * not authenticate or decode gives an empty optional, while a key or nonce of the wrong size
 * throws CryptoError.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/io/crypto.h"

namespace nelvo::platform {

namespace {

TEST(CryptoTest, Sha256AndHmacMatchPublishedVectors) {
  EXPECT_EQ(toHex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 test case 2.
  EXPECT_EQ(toHex(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, AesGcmMatchesKnownVector) {
  // NIST GCM test case 14 (AES-256, zero key and nonce, one zero block).
  std::string key(32, '\0'), nonce(12, '\0'), plain(16, '\0');
  EXPECT_EQ(toHex(aesGcmSeal(key, nonce, plain)),
            "cea7403d4d606b6e074ec5d3baf39d18"
            "d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(CryptoTest, AesGcmOpenFailsOnAnyFlippedBit) {
  const std::string key = secureRandomBytes(kAesKeySize);
  const std::string nonce = secureRandomBytes(kGcmNonceSize);
  const std::string aad = "record-v1";
  const std::string sealed = aesGcmSeal(key, nonce, "secret payload", aad);
  // GCM does not pad: the 14 characters of the text give 14 bytes of ciphertext, and the tag comes
  // on top.
  ASSERT_EQ(sealed.size(), 14 + kGcmTagSize);
  ASSERT_EQ(aesGcmOpen(key, nonce, sealed, aad), std::optional<std::string>("secret payload"));

  // Takes the string by value, so each call damages a fresh copy and the original stays intact for
  // the next one.
  auto flip = [](std::string s, size_t byte, int bit) {
    s[byte] = static_cast<char>(s[byte] ^ (1 << bit));
    return s;
  };
  // Every bit of the ciphertext and of the tag.
  for (size_t i = 0; i < sealed.size(); ++i)
    for (int bit = 0; bit < 8; ++bit)
      ASSERT_FALSE(aesGcmOpen(key, nonce, flip(sealed, i, bit), aad)) << "byte " << i << " bit " << bit;
  // Byte 31 is the last of the key, which shows that the key counts to its end.
  EXPECT_FALSE(aesGcmOpen(flip(key, 31, 7), nonce, sealed, aad));
  EXPECT_FALSE(aesGcmOpen(key, flip(nonce, 0, 0), sealed, aad));
  // The extra data is not part of the sealed bytes but is covered by the tag, so opening needs
  // exactly the same text.
  EXPECT_FALSE(aesGcmOpen(key, nonce, sealed, "record-v2"));
  // A cut tag and an input too short for any tag must be refused like a wrong one, without an
  // exception.
  EXPECT_FALSE(aesGcmOpen(key, nonce, sealed.substr(0, sealed.size() - 1), aad));
  EXPECT_FALSE(aesGcmOpen(key, nonce, "", aad));
}

TEST(CryptoTest, SealWithNonceRoundTripsAndUsesFreshNonces) {
  const std::string key = secureRandomBytes(32);
  const std::string a = aesGcmSealWithNonce(key, "");
  const std::string b = aesGcmSealWithNonce(key, "");
  // Key and text are the same, so only the nonce can make the results differ. GCM loses its
  // protection when a nonce is used twice with one key.
  EXPECT_NE(a, b);
  // An empty text is a valid result and must not be confused with the empty optional of a failure.
  EXPECT_EQ(aesGcmOpenWithNonce(key, a), std::optional<std::string>(""));
  std::string big(100000, 'z');
  EXPECT_EQ(aesGcmOpenWithNonce(key, aesGcmSealWithNonce(key, big)), big);
  // Five bytes cannot even hold the 12-byte nonce.
  EXPECT_FALSE(aesGcmOpenWithNonce(key, "short"));
}

TEST(CryptoTest, WrongKeyOrNonceSizeIsAnError) {
  EXPECT_THROW(aesGcmSeal(std::string(16, 'k'), std::string(12, 'n'), "x"), CryptoError);
  EXPECT_THROW(aesGcmSeal(std::string(32, 'k'), std::string(16, 'n'), "x"), CryptoError);
  // The 20 bytes of input leave room for a tag, so it is the 31-byte key that makes this throw.
  EXPECT_THROW((void)aesGcmOpen(std::string(31, 'k'), std::string(12, 'n'), std::string(20, 'x')), CryptoError);
}

// The system's openssl.cnf is not ours: one that names a provider which
// cannot be loaded (a broken or foreign install) makes OpenSSL's default
// start-up refuse every call, and the stored credentials could then be
// neither sealed nor opened. ctest runs each case in a process of its own,
// so the library is first loaded here, with the file in place.
TEST(CryptoTest, SealingHashingAndRandomBytesIgnoreTheSystemOpensslConfig) {
  const std::string config = testing::TempDir() + "crypto_test_broken_openssl.cnf";
  {
    // The inner block closes the stream, so the file is complete on disk before OpenSSL can read
    // it.
    std::ofstream out(config);
    out << "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
           "[provider_sect]\nnowhere = nowhere_sect\n[nowhere_sect]\n"
           "module = /nonexistent/nowhere.so\nactivate = 1\n";
  }
  ASSERT_EQ(setenv("OPENSSL_CONF", config.c_str(), 1), 0);
  const std::string key = secureRandomBytes(kAesKeySize);
  EXPECT_EQ(key.size(), kAesKeySize);
  EXPECT_EQ(aesGcmOpenWithNonce(key, aesGcmSealWithNonce(key, "token")), std::optional<std::string>("token"));
  EXPECT_EQ(toHex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hmacSha256("k", "m").size(), 32u);
  unsetenv("OPENSSL_CONF");
}

TEST(CryptoTest, RandomBytesHaveTheAskedLengthAndDiffer) {
  EXPECT_EQ(secureRandomBytes(0).size(), 0u);
  EXPECT_EQ(secureRandomBytes(33).size(), 33u);
  // Two equal draws of 16 random bytes have a chance of 1 in 2^128, so this does not fail by
  // accident.
  EXPECT_NE(secureRandomBytes(16), secureRandomBytes(16));
}

TEST(CryptoTest, ConstantTimeEquals) {
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_TRUE(constantTimeEquals("", ""));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  // Different lengths compare as unequal, even when one string begins with the other.
  EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

// One row of raw bytes with its expected text in each encoding; the b64url column carries no
// padding.
struct CodecCase {
  std::string bytes;
  const char* hex;
  const char* b64;
  const char* b64url;
};

TEST(CryptoTest, EncodingsRoundTripAndMatchRfc4648) {
  // One, two and three bytes cover each padding length: "Zg==", "Zm8=" and "Zm9v". The bytes fb ff
  // bf split into the 6-bit values 62, 63, 62, 63, the two places where the alphabets differ.
  const CodecCase cases[] = {
      {"", "", "", ""},
      {"f", "66", "Zg==", "Zg"},
      {"fo", "666f", "Zm8=", "Zm8"},
      {"foo", "666f6f", "Zm9v", "Zm9v"},
      {"foob", "666f6f62", "Zm9vYg==", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "fbffbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(c.bytes), c.hex);
    EXPECT_EQ(fromHex(c.hex), c.bytes);
    EXPECT_EQ(toBase64(c.bytes), c.b64);
    EXPECT_EQ(fromBase64(c.b64), c.bytes);
    EXPECT_EQ(toBase64Url(c.bytes), c.b64url);
    EXPECT_EQ(fromBase64Url(c.b64url), c.bytes);
  }
  EXPECT_EQ(fromHex("ABcd"), std::string("\xab\xcd"));
  // The URL form is written without padding, but the decoder takes it with padding too.
  EXPECT_EQ(fromBase64Url("Zg=="), std::string("f"));
  // A letter outside the hex digits, an odd length, and a bad second digit.
  for (const char* bad : {"zz", "abc", "0g"}) EXPECT_FALSE(fromHex(bad)) << bad;
  // Missing padding, a single character with only 6 bits, a foreign character, the URL alphabet,
  // and "Zh==", whose h leaves a set bit beyond the one byte it encodes.
  for (const char* bad : {"Zg", "Z===", "Zm9v!", "-_-_", "Zh=="}) EXPECT_FALSE(fromBase64(bad)) << bad;
  for (const char* bad : {"+/+/", "Z", "Zm9v*"}) EXPECT_FALSE(fromBase64Url(bad)) << bad;
}

}  // namespace

}  // namespace nelvo::platform
