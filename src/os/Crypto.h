#pragma once
// The program's one way to AES and MD5. Each system supplies the primitives behind it
// (OpenSSL's libcrypto here); the checks, the padding and every error text live in
// Crypto.cpp, so that all back ends accept, refuse and word things alike.
#include <cstddef>
#include <string>
#include <string_view>

#include "sErr/SErr.h"

namespace vorelink::os {

inline constexpr std::size_t kAesBlockSize = 16;

// A key of 16, 24 or 32 bytes (AES-128, -192, -256); anything else is
// "crypto/aes: invalid key size N".
sErr::Status CheckAesKey(std::string_view key);

// CBC of the plaintext padded with PKCS#7, so the result is one to sixteen bytes longer,
// a whole number of blocks. `iv` must be 16 bytes. The iv is not part of the result.
sErr::Result<std::string> AesCbcEncrypt(std::string_view plaintext, std::string_view key, std::string_view iv);
// The reverse. Wrong keys and damaged data are told apart from good ones only by the
// padding, so they mostly end as "crypto/aes: invalid padding"; nothing here can crash
// on any input.
sErr::Result<std::string> AesCbcDecrypt(std::string_view ciphertext, std::string_view key, std::string_view iv);

// The 16 raw bytes of the MD5 digest. Fails only when the system's library refuses MD5
// (a FIPS-only configuration).
sErr::Result<std::string> Md5Digest(std::string_view bytes);

}  // namespace vorelink::os
