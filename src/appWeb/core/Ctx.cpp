/*
 * Keeps the parsed query and form of one request and writes its answer. The constructor fills both
 * maps, and the lookups then read the maps, not the raw text. A changed query parameter shows in
 * later lookups and in URL(), while the Request stays as it came. Ctx holds references to the
 * request, response and site, so these must outlive it.
 */
#include "appWeb/core/Ctx.h"

namespace vorelink::appWeb {

Query ParseQuery(std::string_view text) {
  Query out;
  // Values of a repeated key are collected under it: "a=1&b=2&a=3" gives a = {1, 3} and b = {2}.
  for (auto& [key, value] : global::ParseQueryPairs(text)) out[std::move(key)].push_back(std::move(value));
  return out;
}

std::string EncodeQuery(const Query& query) {
  std::string out;
  // The map's order decides the output, so a query that came as "b=2&a=1" leaves as "a=1&b=2". A
  // key without values writes nothing.
  for (const auto& [key, values] : query) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key);
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

Ctx::Ctx(const Request& req, Response& res, const Site& site)
    : req_(req), res_(res), site_(site) {
  size_t q = req.target.find('?');
  if (q != std::string::npos) query_ = ParseQuery(std::string_view(req.target).substr(q + 1));
  ParseForm();
}

void Ctx::ParseForm() {
  // Clearing first lets ParseForm run again once the body is there, without doubling the values
  // from the constructor's call.
  form_.clear();
  std::string type = req_.Header("Content-Type");
  if (type.starts_with("application/x-www-form-urlencoded")) {
    form_ = ParseQuery(req_.body);
  } else if (req_.IsMultipartForm()) {
    for (const auto& [name, file] : req_.files) {
      // A part with a file name is an upload and stays out of the form values; it can still be
      // reached through Raw().
      if (file.filename.empty()) form_[name].push_back(file.content);
    }
  }
}

const std::string& Ctx::Method() const { return req_.method; }
const std::string& Ctx::Path() const { return req_.path; }
std::string Ctx::Header(const std::string& name) const { return req_.Header(name); }

std::string Ctx::ClientIP() const {
  auto trim = [](std::string s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  // A blank header counts as absent. From "a, b" in the second header "a" is taken, and if nothing
  // stands before the first comma the peer address is used.
  if (auto realIp = trim(Header("X-Real-Ip")); !realIp.empty()) return realIp;
  if (auto forwarded = Header("X-Forwarded-For"); !forwarded.empty()) {
    if (auto first = trim(forwarded.substr(0, forwarded.find(','))); !first.empty()) return first;
  }
  return req_.remoteAddr;
}

std::string Ctx::QueryValue(std::string_view key) const {
  auto it = query_.find(std::string(key));
  if (it == query_.end() || it->second.empty()) return "";
  return it->second.front();
}

// All earlier values of the key are dropped, not just the first.
void Ctx::SetQueryValue(const std::string& key, const std::string& value) { query_[key] = {value}; }

std::string Ctx::URL() const {
  std::string encoded = EncodeQuery(query_);
  return encoded.empty() ? req_.path : req_.path + "?" + encoded;
}

std::string Ctx::FormValue(const std::string& key) const {
  // A field posted with an empty value still wins over the query; the query is used when the form
  // lacks the key.
  if (auto it = form_.find(key); it != form_.end() && !it->second.empty()) return it->second.front();
  return QueryValue(key);
}

global::RequestView Ctx::RequestView() const {
  global::RequestView view;
  view.contentType = req_.Header("Content-Type");
  if (req_.IsMultipartForm()) {
    // The decoder reads url-encoded text: hand it the plain fields of the multipart body.
    view.contentType = "application/x-www-form-urlencoded";
    // This depends on form_, so ParseForm must have run on the complete body. Uploads are left
    // out, as they never enter form_.
    view.body = EncodeQuery(form_);
  } else {
    view.body = req_.body;
  }
  return view;
}

void Ctx::JSON(const Json& body, int status) {
  res_.status = status;
  res_.SetContent(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
  answered_ = true;
}

void Ctx::HTML(std::string body, int status) {
  res_.status = status;
  res_.SetContent(std::move(body), "text/html; charset=utf-8");
  answered_ = true;
}

void Ctx::Text(std::string body, int status) {
  res_.status = status;
  res_.SetContent(std::move(body), "text/plain; charset=utf-8");
  answered_ = true;
}

void Ctx::Redirect(const std::string& location, int status) {
  // SetRedirect turns a status outside 300 to 399 into 302.
  res_.SetRedirect(location, status);
  answered_ = true;
}

void Ctx::Status(int status) {
  res_.status = status;
  answered_ = true;
}

int Ctx::StatusCode() const { return res_.status; }

bool ParseBoolTrue(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True";
}

// Just the query is read, so a posted field "API" has no effect. A missing parameter yields empty
// text and thus false.
bool IsApiReq(const Ctx& ctx) { return ParseBoolTrue(ctx.QueryValue("API")); }
bool IsAjax(const Ctx& ctx) { return ctx.Header("X-Requested-With") == "XMLHttpRequest"; }
void SetCtxUrlParams(Ctx& ctx, const std::string& key, const std::string& value) { ctx.SetQueryValue(key, value); }

}  // namespace vorelink::appWeb
