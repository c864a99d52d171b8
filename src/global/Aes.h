#pragma once
// AES-CBC with PKCS#7 padding. The initialisation vector travels in front of the
// ciphertext, so whatever AesEncrypt produced can be opened with the key alone. The key
// length (16, 24 or 32 bytes) selects AES-128, -192 or -256.
#include <string>
#include <string_view>

#include "sErr/SErr.h"

namespace vorelink::global {

// iv followed by the ciphertext of the padded plaintext; `iv` must be 16 bytes.
sErr::Result<std::string> AesEncrypt(std::string_view plaintext, std::string_view key, std::string_view iv);
// Takes the first 16 bytes as the iv, decrypts the rest and strips the padding.
sErr::Result<std::string> AesDecrypt(std::string_view data, std::string_view key);
// AesEncrypt, as lower-case hexadecimal.
sErr::Result<std::string> AesEncryptHex(std::string_view plaintext, std::string_view key, std::string_view iv);
// Hexadecimal (either case) decoding, then AesDecrypt.
sErr::Result<std::string> AesDecryptHex(std::string_view text, std::string_view key);

std::string HexEncode(std::string_view bytes);
sErr::Result<std::string> HexDecode(std::string_view text);

}  // namespace vorelink::global
