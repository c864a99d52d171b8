#pragma once
// The console's own request and answer, as the handlers see them: they depend on these
// and never on the server library, which lives behind HttpServer.
#include <map>
#include <string>
#include <string_view>

namespace vorelink::appWeb {

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
};
// Header names compare without regard to case, as HTTP wants.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// One part of a multipart form; `filename` is empty for a plain field.
struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target's path, percent-decoded
  Headers headers;
  std::string body;
  // The parts of a multipart form body, by field name (filled with the body).
  std::multimap<std::string, FormPart> files;
  std::string remoteAddr;

  // The first value of a header, empty when absent.
  std::string Header(std::string_view name) const;
  bool IsMultipartForm() const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // Replaces every value of the header.
  void SetHeader(const std::string& name, std::string value);
  std::string Header(std::string_view name) const;
  void SetContent(std::string content, std::string contentType);
  // `status` outside 3xx becomes 302.
  void SetRedirect(const std::string& location, int status = 302);
};

// Decodes %XX sequences; "+" stays as it is (paths, not forms). Broken sequences are kept.
std::string DecodePath(std::string_view text);

// Splits a multipart/form-data body into `out` by the boundary of `contentType`; false when
// the type names no boundary or the body is not a well-formed multipart body.
bool ParseMultipartForm(std::string_view contentType, std::string_view body,
                        std::multimap<std::string, FormPart>& out);

}  // namespace vorelink::appWeb
