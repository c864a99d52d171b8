// The crypto back end on OpenSSL's libcrypto.
#include <limits>
#include <memory>

#include <openssl/evp.h>

#include "os/Crypto.h"
#include "os/CryptoBackend.h"

namespace vorelink::os {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The default branch stands for 32 bytes only because CheckAesKey has already turned away other
// sizes.
const EVP_CIPHER* CbcCipherForKey(std::size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    default: return EVP_aes_256_cbc();
  }
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

sErr::Result<std::string> backend::AesCbcBlocks(CipherDirection direction, std::string_view key, std::string_view iv,
                                                std::string_view blocks) {
  // The unique_ptr frees the context on every return path, including the early failures below.
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return sErr::Fail("crypto/aes: out of memory");
  int encrypt = direction == CipherDirection::Encrypt ? 1 : 0;
  // OpenSSL takes key and iv as bare pointers without lengths, so short ones would be read past
  // their end. Its own padding is on by default and has to be switched off, or encryption would
  // add a second padding and decryption would strip or reject ours before AesCbcDecrypt sees it.
  if (EVP_CipherInit_ex(ctx.get(), CbcCipherForKey(key.size()), nullptr, Bytes(key), Bytes(iv), encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return sErr::Fail("crypto/aes: cipher set-up failed");
  }
  // The library counts in int; the program's payloads (sessions, cloud answers) are far
  // below that, and a larger one is refused rather than cut.
  if (blocks.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 32)) {
    return sErr::Fail("crypto/aes: input too large");
  }
  // Without padding the output is exactly as long as the input, so this buffer suffices.
  std::string out(blocks.size(), '\0');
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  // Empty input skips the update and ends as an empty result. The size check above makes the
  // narrowing to int lossless.
  if (!blocks.empty() &&
      EVP_CipherUpdate(ctx.get(), outBytes, &written, Bytes(blocks), static_cast<int>(blocks.size())) != 1) {
    return sErr::Fail("crypto/aes: cipher failed");
  }
  int tail = 0;
  // With padding off this adds no bytes for whole blocks, so `tail` stays 0; a leftover partial
  // block would make it fail.
  if (EVP_CipherFinal_ex(ctx.get(), outBytes + written, &tail) != 1) return sErr::Fail("crypto/aes: cipher failed");
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

sErr::Result<std::string> Md5Digest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The buffer has room for OpenSSL's largest digest, so the length is checked to be MD5's 16.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1 || len != 16) {
    return sErr::Fail("crypto/md5: digest failed");
  }
  // The length is passed explicitly because the raw digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(digest), len);
}

}  // namespace vorelink::os
