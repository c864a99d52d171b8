#pragma once
// One console request as the handlers see it: its query (which code further on may change,
// see SetCtxUrlParams), form values, per-request values such as the current user, and the
// answer being built. Belongs to its connection, which takes one step at a time (on any of
// the server's threads), so it is never used by two threads at once.
#include <any>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "appWeb/core/HttpMessage.h"
#include "global/Query.h"
#include "global/Validator.h"

namespace vorelink::appWeb {

class Site;
using Json = nlohmann::ordered_json;
// Query parameters: every value of every key, keys in ascending order.
using Query = std::map<std::string, std::vector<std::string>>;

class Ctx {
 public:
  Ctx(const Request& req, Response& res, const Site& site);

  const std::string& Method() const;
  const std::string& Path() const;
  std::string Header(const std::string& name) const;
  // "X-Real-Ip", then the first address of "X-Forwarded-For", then the peer address.
  std::string ClientIP() const;

  const Query& QueryParams() const { return query_; }
  // First value of a query parameter, empty when absent.
  std::string QueryValue(std::string_view key) const;
  // Replaces one query parameter so that code further on sees the new value.
  void SetQueryValue(const std::string& key, const std::string& value);
  // The request's URL as the handlers see it now: path, then "?" and the encoded query.
  std::string URL() const;

  // Reads the form fields again from the request body (after the body has been read).
  void ParseForm();
  // A field of the posted form (url-encoded or multipart), else of the query.
  std::string FormValue(const std::string& key) const;
  global::RequestView RequestView() const;
  const Request& Raw() const { return req_; }

  // Per-request values ("user" holds the current user once RegisterUser ran).
  std::map<std::string, std::any>& Values() { return values_; }

  void JSON(const Json& body, int status = 200);
  void HTML(std::string body, int status = 200);
  void Text(std::string body, int status = 200);
  void Redirect(const std::string& location, int status = 302);
  void Status(int status);
  int StatusCode() const;
  bool Answered() const { return answered_; }
  Response& Res() { return res_; }

  const Site& GetSite() const { return site_; }

 private:
  const Request& req_;
  Response& res_;
  const Site& site_;
  Query query_;
  Query form_;
  std::map<std::string, std::any> values_;
  bool answered_ = false;
};

// Go's url.Values.Encode: keys ascending, "+" for blanks, %XX for the rest.
std::string EncodeQuery(const Query& query);
using global::QueryEscape;
Query ParseQuery(std::string_view text);

// True for "1", "t", "T", "true", "TRUE", "True".
bool ParseBoolTrue(std::string_view text);
// A data request: query parameter "API" is a true boolean value.
bool IsApiReq(const Ctx& ctx);
// An Ajax request: header "X-Requested-With" is "XMLHttpRequest".
bool IsAjax(const Ctx& ctx);
// Replaces one query parameter of the request (the query is re-encoded).
void SetCtxUrlParams(Ctx& ctx, const std::string& key, const std::string& value);

}  // namespace vorelink::appWeb
