#pragma once
// What a crypto back end provides to Crypto.cpp: bare primitives over input that has
// already been checked. Not for use outside src/os.
//
// On Windows the primitives are CNG's: BCryptEncrypt / BCryptDecrypt on an AES key in
// BCRYPT_CHAIN_MODE_CBC with no padding flag (the padding is ours), given a copy of the
// iv because CNG writes the chaining value back into it; and BCryptHash with the MD5
// provider for Md5Digest.
#include <string>
#include <string_view>

#include "sErr/SErr.h"

namespace vorelink::os::backend {

enum class CipherDirection { Encrypt, Decrypt };

// CBC over whole blocks without padding. The key has a valid AES size, the iv is one
// block and the input a whole number of blocks (possibly none).
sErr::Result<std::string> AesCbcBlocks(CipherDirection direction, std::string_view key, std::string_view iv,
                                       std::string_view blocks);

}  // namespace vorelink::os::backend
