#pragma once
// The cloud's JSON answer {"code", "msg", "data"} whose "data" is the hexadecimal text of
// an AES-256-CBC payload (initialisation vector in front, PKCS#7 padding).
#include <cstdint>
#include <string>
#include <string_view>

#include "cloudApi/Request.h"
#include "sErr/SErr.h"

namespace vorelink::cloudApi {

// Hex text → plaintext bytes with the key config::Key("cloud.key").
sErr::Result<std::string> Decrypt(std::string_view hexText);
// The same with an explicit key (32 bytes for AES-256).
sErr::Result<std::string> DecryptWithKey(std::string_view hexText, std::string_view key);

class Response : public RespInterface {
 public:
  std::int64_t Code = 0;
  std::string Data;
  std::string Msg;
  std::string PlaintextData;

  // Members are matched by name without regard to case; others are ignored.
  sErr::Status ParseJson(const std::string& body) override;
  sErr::Status Error() override;
  std::int64_t GetCode() const override { return Code; }
  std::string GetMsg() const override { return Msg; }
  // The decrypted payload; empty when it cannot be decrypted.
  std::string GetData() override;
  sErr::Status DecryptData();

 private:
  bool decrypted_ = false;
};

}  // namespace vorelink::cloudApi
