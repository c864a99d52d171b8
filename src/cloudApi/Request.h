#pragma once
// One outgoing HTTP call to the publisher's cloud (or any service that speaks through the
// same routine, such as the KuaiShou open platform), sent through the OS layer's HTTP client.
//
// A Request is built fresh for every call and belongs to the task that sends it; nothing
// in it is shared. The only process-wide state is the default time-out pair, which tests
// shorten so that an unresponsive host fails in about a second instead of two minutes.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "global/Context.h"
#include "global/Query.h"
#include "sErr/SErr.h"

namespace vorelink::cloudApi {

// One part of a multipart body: a text field, or a file copied in from the path in Value.
struct ReqBody {
  std::string Field;
  std::string Value;
  bool IsFile = false;
};

// What the sending routine needs of a response record, so that callers can bring their
// own envelope (the cloud's encrypted one, the KuaiShou open platform's plain one).
class RespInterface {
 public:
  virtual ~RespInterface() = default;
  virtual sErr::Status ParseJson(const std::string& body) = 0;
  // The response's own verdict: empty on success.
  virtual sErr::Status Error() = 0;
  virtual std::int64_t GetCode() const = 0;
  virtual std::string GetMsg() const = 0;
  virtual std::string GetData() = 0;
};

class Response;

struct Timeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{120'000};
};

// Bounds for ordinary API calls; an upload (a body with a file part, or a large raw body)
// gets UploadTimeouts instead, so that a slow line can still push a video.
Timeouts DefaultTimeouts();
Timeouts UploadTimeouts();
void SetDefaultTimeouts(Timeouts t);
void SetUploadTimeouts(Timeouts t);

// The map order is the sorted key order that the query and form encodings need.
using Values = std::map<std::string, std::string>;

// application/x-www-form-urlencoded text, keys sorted, blanks as "+".
std::string EncodeValues(const Values& values);
using global::QueryEscape;

class Request {
 public:
  std::string Host;
  std::string Path;
  std::string Method;
  Values Query;
  Values Header;
  std::string UserToken;
  std::string ProxyUrl;

  Request& SetMethod(std::string method);
  Request& SetPath(std::string path);
  Request& SetUserToken(std::string token);
  Request& SetProxyUrl(std::string proxyUrl);
  Request& SetQuery(std::optional<Values> query);
  Request& AddQuery(const std::string& key, std::string value);
  Request& SetHeader(std::optional<Values> header);
  Request& AddHeader(const std::string& key, std::string value);
  // Raw body bytes (a whole file for an upload, a JSON text, ...).
  Request& SetBody(std::string body);
  Request& SetBodyByValues(const Values& values);
  // Multipart form; checks every file now so that a missing file fails before sending.
  sErr::Status SetBodyByReqBody(const std::vector<ReqBody>& parts);

  // Overrides the time-out pair chosen from the body kind.
  Request& SetTimeouts(Timeouts t);
  // The call ends early when this context ends (default: the process-wide one).
  Request& SetContext(global::Context ctx);

  // Host and Path joined with exactly one "/", then the sorted, encoded query. Empty
  // when Host is not a URL; BuildReqUrl says why.
  std::string GetReqUrl() const;
  sErr::Result<std::string> BuildReqUrl() const;

  sErr::Result<Response> DoReq();
  sErr::Status DoReq_Resp(RespInterface& response);

  // The response body of the last send, whatever its verdict (for callers that log it).
  const std::string& RawBody() const { return rawBody_; }

 private:
  struct Part {
    std::string field;
    std::string value;
    bool isFile = false;
  };
  std::optional<std::string> body_;
  std::vector<Part> multipart_;
  std::optional<Timeouts> timeouts_;
  bool isUpload_ = false;
  std::optional<global::Context> ctx_;
  std::string rawBody_;

  sErr::Result<std::string> Send(const std::string& url);
};

}  // namespace vorelink::cloudApi
