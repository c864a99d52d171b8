/*
 * Packs and unpacks AES-CBC messages as one string, raw or in hexadecimal. The cipher work is done
 * by the os layer; this code puts the iv before the ciphertext and cuts it off again, and the hex
 * variants wrap the raw ones. The first failing step ends a call and its error is handed up.
 */
#include "global/Aes.h"

#include "global/Strings.h"
#include "os/Crypto.h"

namespace vorelink::global {

sErr::Result<std::string> AesEncrypt(std::string_view plaintext, std::string_view key, std::string_view iv) {
  auto body = os::AesCbcEncrypt(plaintext, key, iv);
  if (!body) return body;
  return std::string(iv) + *body;
}

sErr::Result<std::string> AesDecrypt(std::string_view data, std::string_view key) {
  // The key is checked before the length, so a bad key is reported even when the data is too short
  // as well.
  if (auto ok = os::CheckAesKey(key); !ok) return sErr::Fail(ok.error());
  if (data.size() < os::kAesBlockSize) return sErr::Fail("ciphertext too short");
  return os::AesCbcDecrypt(data.substr(os::kAesBlockSize), key, data.substr(0, os::kAesBlockSize));
}

sErr::Result<std::string> AesEncryptHex(std::string_view plaintext, std::string_view key, std::string_view iv) {
  auto bytes = AesEncrypt(plaintext, key, iv);
  if (!bytes) return bytes;
  return HexEncode(*bytes);
}

sErr::Result<std::string> AesDecryptHex(std::string_view text, std::string_view key) {
  auto bytes = HexDecode(text);
  if (!bytes) return bytes;
  return AesDecrypt(*bytes, key);
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The loop variable is unsigned, so the shift yields 0 to 15 even for bytes from 0x80 up: 0xAF
    // gives 'a', then 'f'.
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

sErr::Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      char bad = hi < 0 ? text[i] : text[i + 1];
      return sErr::Fail(sErr::NewFmt("encoding/hex: invalid byte: {:#04x}", static_cast<unsigned char>(bad)));
    }
    out += static_cast<char>(hi << 4 | lo);
  }
  // Full pairs come first, so a bad digit outranks an odd length: "abz" reports 'z', "abc" reports
  // the length.
  if (text.size() % 2 != 0) {
    if (HexDigitValue(text.back()) < 0) {
      return sErr::Fail(sErr::NewFmt("encoding/hex: invalid byte: {:#04x}", static_cast<unsigned char>(text.back())));
    }
    return sErr::Fail("encoding/hex: odd length hex string");
  }
  return out;
}

}  // namespace vorelink::global
