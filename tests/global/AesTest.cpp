/*
 * Checks the AES helpers by encrypting and decrypting back, by comparing one block with a
 * published CBC vector, and by matching the error text for malformed data, keys, ivs and hex. The
 * layout relied on throughout is the iv followed by the padded ciphertext, which is why decryption
 * is given only the data and the key.
 */
#include "global/Aes.h"

#include <gtest/gtest.h>

namespace vorelink::global {
namespace {

const std::string kIv = "0123456789abcdef";

std::string Unhex(std::string_view hex) { return HexDecode(hex).value(); }

TEST(Aes, RoundTripsEveryLengthAndKeySize) {
  // Lengths 0, 1, 15, 16 and 17 straddle the block boundary: 15 bytes pad to one block (64 hex
  // digits with the iv), while 16 need a second block (96). The last entry passes its length
  // because a C string would stop at the leading NUL.
  const std::string plaintexts[] = {"", "a", std::string(15, 'x'), std::string(16, 'x'), std::string(17, 'x'),
                                    "中文的会话数据", std::string("\0\x01\xff", 3)};
  for (std::size_t keySize : {16u, 24u, 32u}) {
    std::string key(keySize, 'k');
    for (const auto& plain : plaintexts) {
      auto hex = AesEncryptHex(plain, key, kIv);
      ASSERT_TRUE(hex.has_value()) << hex.error().Error();
      // iv + one padding block more than the whole blocks of the plaintext
      EXPECT_EQ(hex->size(), 2 * (16 + (plain.size() / 16 + 1) * 16));
      EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_EQ(AesDecryptHex(*hex, key).value(), plain);
      // upper-case hex is read as well
      std::string upper = *hex;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(AesDecryptHex(upper, key).value(), plain);
    }
  }
  EXPECT_EQ(AesEncryptHex("", std::string(16, 'k'), kIv)->size(), 64u);
}

TEST(Aes, MatchesTheStandardCbcVector) {
  // NIST SP 800-38A F.2.1, first block: peers using any other AES library must agree.
  auto key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
  auto iv = Unhex("000102030405060708090a0b0c0d0e0f");
  auto plain = Unhex("6bc1bee22e409f96e93d7e117393172a");
  // The result is the iv, the vector's ciphertext block, then a padding block the vector does not
  // have, so only the first 64 hex digits are compared.
  auto hex = AesEncryptHex(plain, key, iv).value();
  EXPECT_EQ(hex.substr(0, 32), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(hex.substr(32, 32), "7649abac8119b246cee98e9b12e9197d");
}

TEST(Aes, RejectsMalformedInput) {
  const std::string key(16, 'k');
  // One block whose decryption ends in the given bytes, without a padding block after it.
  auto single = [&](std::string lastBytes) {
    // At most 16 bytes may be given; a longer tail would wrap the unsigned subtraction.
    std::string block = std::string(16 - lastBytes.size(), 'p') + lastBytes;
    // Keeps the iv and the first ciphertext block and drops the padding block, so decryption takes
    // the chosen tail for the padding.
    return AesEncrypt(block, key, kIv).value().substr(0, 32);
  };
  struct Case {
    const char* name;
    std::string data;
    const char* message;
  };
  // The misaligned case leaves 5 bytes after the iv. 0x11 claims 17 padding bytes, more than a
  // block holds, and 03 02 03 claims three but has a differing one among them.
  const Case cases[] = {
      {"empty", "", "ciphertext too short"},
      {"shorter than the iv", std::string(15, 'i'), "ciphertext too short"},
      {"iv only", std::string(16, 'i'), "ciphertext too short"},
      {"misaligned", std::string(16 + 5, 'i'), "not a multiple of the block size"},
      {"padding byte zero", single(std::string(1, '\0')), "invalid padding"},
      {"padding byte above 16", single("\x11"), "invalid padding"},
      {"inconsistent padding", single("\x03\x02\x03"), "invalid padding"},
  };
  for (const auto& c : cases) {
    auto out = AesDecrypt(c.data, key);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_NE(out.error().Error().find(c.message), std::string::npos) << c.name << ": " << out.error().Error();
  }
  // A whole block of padding is valid and leaves nothing.
  EXPECT_EQ(AesDecrypt(single(std::string(16, '\x10')), key).value(), "");

  for (std::size_t size : {0u, 5u, 17u, 33u}) {
    std::string badKey(size, 'k');
    auto enc = AesEncrypt("x", badKey, kIv);
    ASSERT_FALSE(enc.has_value());
    EXPECT_EQ(enc.error().Error(), "crypto/aes: invalid key size " + std::to_string(size));
    // 32 bytes make an iv and one whole block, so the length checks pass and the key size is what
    // gets reported.
    auto dec = AesDecrypt(std::string(32, 'x'), badKey);
    ASSERT_FALSE(dec.has_value());
    EXPECT_EQ(dec.error().Error(), "crypto/aes: invalid key size " + std::to_string(size));
  }
  EXPECT_FALSE(AesEncrypt("x", key, "short-iv").has_value());

  // An even number of characters, so the bad digit is the cause; "abc" below has good digits but
  // an odd count.
  auto notHex = AesDecryptHex("zz", key);
  ASSERT_FALSE(notHex.has_value());
  EXPECT_NE(notHex.error().Error().find("invalid byte"), std::string::npos);
  auto odd = AesDecryptHex("abc", key);
  ASSERT_FALSE(odd.has_value());
  EXPECT_NE(odd.error().Error().find("odd length"), std::string::npos);
}

}  // namespace
}  // namespace vorelink::global
