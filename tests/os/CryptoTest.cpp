// Known answers every crypto back end must give: the outputs of the program's AES and
// MD5 before they moved behind this interface (the same as `openssl enc -aes-*-cbc` and
// `openssl md5`). Sessions and cloud payloads written by one build must open in the next
// and on the other system.
#include "os/Crypto.h"

#include <gtest/gtest.h>

namespace vorelink::os {
namespace {

// Reads two digits per byte, so "f0e1" gives two bytes. A single digit left at the end is dropped,
// and an empty string gives an empty result.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// The loop variable is unsigned so that the shift gives an index from 0 to 15; a negative char
// would index outside the digit table. Byte 0xf0 becomes "f0".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

const std::string kKey128 = Unhex("000102030405060708090a0b0c0d0e0f");
const std::string kKey256 = Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string kIv = Unhex("f0e1d2c3b4a5968778695a4b3c2d1e0f");

TEST(Crypto, AesCbcGivesTheKnownAnswers) {
  struct Case {
    // A reference is enough because the keys are constants at namespace scope and outlive the
    // table.
    const std::string& key;
    std::string plain;
    const char* cipherHex;
  };
  // The lengths sit around the 16-byte block, where padding changes: 0 and 15 bytes seal to one
  // block, 16 and 17 to two, since a full block still gains a whole block of padding. The Chinese
  // text is 36 bytes in UTF-8 and seals to 48.
  const Case cases[] = {
      {kKey128, "", "35760540f6143d6d133c1b9e3ae7cce4"},
      {kKey256, "", "9c00095aa0a64bd5c985fc4c52450535"},
      {kKey128, "123456789012345", "f24738e6fdf4720a89095e69ba4ad792"},
      {kKey256, "123456789012345", "fa92d34b2b9f9e30f2d527658d3cb68c"},
      {kKey128, "0123456789abcdef", "67d1743e6380be3f7662658d80229bfc4806adf9ce925e2441ae1f5c271173d6"},
      {kKey256, "0123456789abcdef", "c78e579ab23671e04affb6533adba5fb748b8aa1097b886d35673582f79e6063"},
      {kKey128, "0123456789abcdefg", "67d1743e6380be3f7662658d80229bfc3088883c84102bc140d85d390377cca0"},
      {kKey256, "0123456789abcdefg", "c78e579ab23671e04affb6533adba5fb9e7d297dcb7ff9dd57965ca88aad6417"},
      {kKey128, "中文的会话数据，含标点。",
       "28a49d3f1f96981241363f1fa760f067121a461ef4f189ed255f79b1233aca76e0833dca5ad94b84069b49e93325c7dc"},
      {kKey256, "中文的会话数据，含标点。",
       "e527b34c46ff72c5136cacf3b8afaee194607389b6cab8f204eb00c9b77a558b7674e3756923011a2c641cf1ea8cb188"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key.size() * 8 << " bits, \"" << c.plain << "\"");
    auto sealed = AesCbcEncrypt(c.plain, c.key, kIv);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().Error();
    EXPECT_EQ(Hex(*sealed), c.cipherHex);
    // Decrypts the listed answer, not the output above, so the two directions are checked
    // independently.
    auto opened = AesCbcDecrypt(Unhex(c.cipherHex), c.key, kIv);
    ASSERT_TRUE(opened.has_value()) << opened.error().Error();
    EXPECT_EQ(*opened, c.plain);
  }
}

TEST(Crypto, AesCbcMatchesTheStandardVectors) {
  // NIST SP 800-38A F.2.1 and F.2.5, first block: peers on any other AES library agree.
  struct Case {
    const char* keyHex;
    const char* firstBlockHex;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "7649abac8119b246cee98e9b12e9197d"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
  };
  for (const auto& c : cases) {
    // The input is exactly one block, so padding adds a second one. In CBC the first output block
    // depends only on the key, the IV and the first input block, so its 32 hex digits can be
    // compared alone.
    auto sealed = AesCbcEncrypt(Unhex("6bc1bee22e409f96e93d7e117393172a"), Unhex(c.keyHex),
                                Unhex("000102030405060708090a0b0c0d0e0f"));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(Hex(*sealed).substr(0, 32), c.firstBlockHex) << c.keyHex;
  }
}

TEST(Crypto, AesCbcRefusesBadInputWithAnError) {
  // One block that decrypts to exactly `lastBytes` at its end, with no padding block after.
  auto single = [](const std::string& lastBytes) {
    // Fills up to one block: three given bytes follow 13 letters.
    std::string block = std::string(16 - lastBytes.size(), 'p') + lastBytes;
    // Encryption appends a block of padding, and cutting that off leaves the chosen bytes where
    // the decrypter looks for padding.
    return AesCbcEncrypt(block, kKey128, kIv).value().substr(0, 16);
  };
  const std::string sealed = AesCbcEncrypt("0123456789abcdefg", kKey128, kIv).value();
  std::string flipped = sealed;
  // Changing one bit of the last ciphertext byte scrambles the whole last block on decryption.
  // Key, IV and text are fixed, so the outcome is the same on every run.
  flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
  struct Case {
    const char* name;
    std::string data;
    const std::string& key;
    std::string iv;
    // Matched as a part of the error text, so any prefix may stand before it.
    const char* message;
  };
  // The rows go from wrong lengths, through content that leaves bad padding, to a bad IV. The byte
  // 0x11 is 17, one more than a block can hold, and the run 3, 2, 3 has a plausible last byte but
  // a wrong one before it.
  const Case cases[] = {
      {"empty", "", kKey128, kIv, "ciphertext too short"},
      {"shorter than a block", std::string(15, 'c'), kKey128, kIv, "not a multiple of the block size"},
      {"a block and a byte", std::string(17, 'c'), kKey128, kIv, "not a multiple of the block size"},
      {"wrong key", sealed, kKey256, kIv, "invalid padding"},
      {"damaged last block", flipped, kKey128, kIv, "invalid padding"},
      {"padding byte zero", single(std::string(1, '\0')), kKey128, kIv, "invalid padding"},
      {"padding byte above 16", single("\x11"), kKey128, kIv, "invalid padding"},
      {"inconsistent padding", single("\x03\x02\x03"), kKey128, kIv, "invalid padding"},
      {"short iv", sealed, kKey128, "short-iv", "IV length must be 16 bytes, got 8"},
  };
  for (const auto& c : cases) {
    auto out = AesCbcDecrypt(c.data, c.key, c.iv);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_NE(out.error().Error().find(c.message), std::string::npos) << c.name << ": " << out.error().Error();
  }
  // A whole block of padding is valid and leaves nothing.
  EXPECT_EQ(AesCbcDecrypt(single(std::string(16, '\x10')), kKey128, kIv).value(), "");

  // None of these is an AES key length of 16, 24 or 32 bytes; 17 and 33 are one past a valid size,
  // so a long key must not be cut to fit.
  for (std::size_t size : {0u, 5u, 17u, 33u}) {
    const std::string badKey(size, 'k');
    // The check on its own, encryption and decryption must all give this same text, with the
    // actual size in it.
    const std::string want = "crypto/aes: invalid key size " + std::to_string(size);
    EXPECT_EQ(CheckAesKey(badKey).error().Error(), want);
    EXPECT_EQ(AesCbcEncrypt("x", badKey, kIv).error().Error(), want);
    EXPECT_EQ(AesCbcDecrypt(sealed, badKey, kIv).error().Error(), want);
  }
  // An IV that is too long is refused as well, and encryption checks it just as decryption does.
  EXPECT_EQ(AesCbcEncrypt("x", kKey128, std::string(17, 'i')).error().Error(),
            "crypto/aes: IV length must be 16 bytes, got 17");
}

TEST(Crypto, Md5GivesTheKnownDigests) {
  struct Case {
    // A std::string, because the last case contains a NUL byte that a C string would end at; its
    // explicit length of 2 keeps both bytes.
    std::string text;
    const char* digestHex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {"中文", "a7bac2239fcdcb3a067903d8077c4a07"},
      {std::string("\0\xff", 2), "d07d34efac6328007ad67c7e0a985e00"},
  };
  for (const auto& c : cases) {
    auto digest = Md5Digest(c.text);
    ASSERT_TRUE(digest.has_value()) << digest.error().Error();
    // The digest is 16 raw bytes, not its 32-digit hex form.
    EXPECT_EQ(digest->size(), 16u);
    EXPECT_EQ(Hex(*digest), c.digestHex) << c.text;
  }
}

}  // namespace
}  // namespace vorelink::os
