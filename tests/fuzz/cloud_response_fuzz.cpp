// libFuzzer target for what the cloud client reads from the network: the JSON envelope,
// its verdict, and the payload decryption. cloud_fuzz.sh runs it under libFuzzer; CMake
// builds it with the corpus-replaying driver.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloudApi/Response.h"
#include "global/Aes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  vorelink::cloudApi::Response response;
  if (response.ParseJson(input)) {
    (void)response.Error();
    (void)response.GetData();
    (void)response.GetCode();
    (void)response.GetMsg();
  }

  // The same bytes as a payload: as hex text, and as the raw bytes after decoding, so that
  // the padding check sees inputs that decode.
  (void)vorelink::cloudApi::Decrypt(input);
  (void)vorelink::cloudApi::Decrypt(vorelink::global::HexEncode(input));
  return 0;
}
