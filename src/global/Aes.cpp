#include "global/Aes.h"

#include <memory>

#include <openssl/evp.h>

#include "global/Strings.h"

namespace vorelink::global {

namespace {

constexpr std::size_t kBlock = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

sErr::Result<const EVP_CIPHER*> CipherForKey(std::string_view key) {
  switch (key.size()) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return sErr::Fail(sErr::NewFmt("crypto/aes: invalid key size {}", key.size()));
  }
}

// Runs CBC over whole blocks; padding is handled by the callers so that every malformed
// input gets a clear error of ours instead of a generic library failure.
sErr::Result<std::string> RunCbc(bool encrypt, std::string_view input, std::string_view key,
                                 std::string_view iv) {
  auto cipher = CipherForKey(key);
  if (!cipher) return sErr::Fail(cipher.error());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return sErr::Fail("crypto/aes: out of memory");
  auto keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  auto ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), *cipher, nullptr, keyBytes, ivBytes, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return sErr::Fail("crypto/aes: cipher set-up failed");
  }
  std::string out(input.size(), '\0');
  int written = 0;
  if (!input.empty() &&
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                       reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size())) != 1) {
    return sErr::Fail("crypto/aes: cipher failed");
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &tail) != 1) {
    return sErr::Fail("crypto/aes: cipher failed");
  }
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

}  // namespace

sErr::Result<std::string> AesEncrypt(std::string_view plaintext, std::string_view key, std::string_view iv) {
  if (auto cipher = CipherForKey(key); !cipher) return sErr::Fail(cipher.error());
  if (iv.size() != kBlock) return sErr::Fail(sErr::NewFmt("crypto/aes: IV length must be {} bytes, got {}", kBlock, iv.size()));
  std::size_t pad = kBlock - plaintext.size() % kBlock;
  std::string padded(plaintext);
  padded.append(pad, static_cast<char>(pad));
  auto body = RunCbc(true, padded, key, iv);
  if (!body) return body;
  return std::string(iv) + *body;
}

sErr::Result<std::string> AesDecrypt(std::string_view data, std::string_view key) {
  if (auto cipher = CipherForKey(key); !cipher) return sErr::Fail(cipher.error());
  if (data.size() < kBlock) return sErr::Fail("ciphertext too short");
  auto iv = data.substr(0, kBlock);
  auto body = data.substr(kBlock);
  if (body.empty()) return sErr::Fail("ciphertext too short");
  if (body.size() % kBlock != 0) return sErr::Fail("ciphertext is not a multiple of the block size");
  auto plain = RunCbc(false, body, key, iv);
  if (!plain) return plain;
  // A wrong key or damaged data shows up here: the padding must be n bytes of value n.
  std::string text = std::move(*plain);
  std::size_t pad = text.empty() ? 0 : static_cast<unsigned char>(text.back());
  if (pad == 0 || pad > kBlock || pad > text.size()) return sErr::Fail("crypto/aes: invalid padding");
  for (std::size_t i = text.size() - pad; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) != pad) return sErr::Fail("crypto/aes: invalid padding");
  }
  text.erase(text.size() - pad);
  return text;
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
  if (text.size() % 2 != 0) {
    if (HexDigitValue(text.back()) < 0) {
      return sErr::Fail(sErr::NewFmt("encoding/hex: invalid byte: {:#04x}", static_cast<unsigned char>(text.back())));
    }
    return sErr::Fail("encoding/hex: odd length hex string");
  }
  return out;
}

}  // namespace vorelink::global
