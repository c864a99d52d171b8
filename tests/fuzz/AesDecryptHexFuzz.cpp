// Fuzzes AesDecryptHex with arbitrary text and key sizes, and checks that whatever is
// encrypted decrypts back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "global/Aes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::size_t kKeySizes[] = {16, 24, 32, 0, 15};
  std::string key(kKeySizes[data[0] % 5], 'k');
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto decrypted = vorelink::global::AesDecryptHex(text, key);
  if (decrypted && decrypted->size() > text.size()) std::abort();

  if (key.size() >= 16 && key.size() % 8 == 0) {
    auto encrypted = vorelink::global::AesEncryptHex(text, key, "0123456789abcdef");
    if (!encrypted) std::abort();
    auto back = vorelink::global::AesDecryptHex(*encrypted, key);
    if (!back || *back != text) std::abort();
  }
  return 0;
}
