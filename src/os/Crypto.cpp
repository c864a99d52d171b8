/*
 * Wraps the back end's bare CBC primitive with the checks and the padding it leaves to its caller.
 * Both directions validate key and iv first, because the back end assumes sizes that are already
 * right. Encryption then pads and calls the back end, while decryption calls it and afterwards
 * verifies and strips the padding. Failures come back as a failed Result or Status.
 */
#include "os/Crypto.h"

#include "os/CryptoBackend.h"

namespace vorelink::os {

// This must run before the back end, whose cipher choice treats any size other than 16 or 24 as a
// 32-byte key.
sErr::Status CheckAesKey(std::string_view key) {
  switch (key.size()) {
    case 16:
    case 24:
    case 32: return sErr::Ok();
    default: return sErr::Fail(sErr::NewFmt("crypto/aes: invalid key size {}", key.size()));
  }
}

namespace {

sErr::Status CheckIv(std::string_view iv) {
  if (iv.size() == kAesBlockSize) return sErr::Ok();
  return sErr::Fail(sErr::NewFmt("crypto/aes: IV length must be {} bytes, got {}", kAesBlockSize, iv.size()));
}

}  // namespace

sErr::Result<std::string> AesCbcEncrypt(std::string_view plaintext, std::string_view key, std::string_view iv) {
  if (auto ok = CheckAesKey(key); !ok) return sErr::Fail(ok.error());
  if (auto ok = CheckIv(iv); !ok) return sErr::Fail(ok.error());
  // Always 1 to 16: 5 bytes of input get 11 bytes of value 11, and 16 bytes get a whole extra
  // block, so the last byte is a pad count in every case.
  std::size_t pad = kAesBlockSize - plaintext.size() % kAesBlockSize;
  std::string padded(plaintext);
  padded.append(pad, static_cast<char>(pad));
  return backend::AesCbcBlocks(backend::CipherDirection::Encrypt, key, iv, padded);
}

sErr::Result<std::string> AesCbcDecrypt(std::string_view ciphertext, std::string_view key, std::string_view iv) {
  if (auto ok = CheckAesKey(key); !ok) return sErr::Fail(ok.error());
  if (auto ok = CheckIv(iv); !ok) return sErr::Fail(ok.error());
  // Zero is a multiple of the block size and would pass the next check, yet `text.back()` below
  // needs at least one byte.
  if (ciphertext.empty()) return sErr::Fail("ciphertext too short");
  if (ciphertext.size() % kAesBlockSize != 0) return sErr::Fail("ciphertext is not a multiple of the block size");
  auto plain = backend::AesCbcBlocks(backend::CipherDirection::Decrypt, key, iv, ciphertext);
  if (!plain) return plain;
  // The padding is checked here rather than by the library so that a wrong key or damaged
  // data reads the same on every system: the last n bytes must all have the value n.
  std::string text = std::move(*plain);
  std::size_t pad = static_cast<unsigned char>(text.back());
  // The upper bound also keeps `text.size() - pad` from wrapping, since at least one block was
  // decrypted. A single block ending in 11 has bytes 5 to 15 checked and its first 5 kept.
  if (pad == 0 || pad > kAesBlockSize) return sErr::Fail("crypto/aes: invalid padding");
  for (std::size_t i = text.size() - pad; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) != pad) return sErr::Fail("crypto/aes: invalid padding");
  }
  text.erase(text.size() - pad);
  return text;
}

}  // namespace vorelink::os
