#include "appWeb/core/Mount.h"

#include <httplib.h>

#include <charconv>

#include "appWeb/core/Ctx.h"
#include "appWeb/core/Router.h"

namespace vorelink::appWeb {

namespace {

enum class BodyRead { Ok, TooLarge, Broken };

// Fills req.body (or req.files for a multipart form). Past the limit the rest is read and
// dropped, so that the connection stays in step and the refusal reaches the client.
BodyRead ReadBody(httplib::Request& req, const httplib::ContentReader& reader, std::size_t limit) {
  std::size_t total = 0;
  // A declared length over the limit is refused at once: nothing of it is kept.
  std::string declared = req.get_header_value("Content-Length");
  std::size_t length = 0;
  std::from_chars(declared.data(), declared.data() + declared.size(), length);
  bool over = length > limit;
  auto fits = [&](std::size_t n) {
    total += n;
    over = over || total > limit;
    return !over;
  };
  bool ok = false;
  if (req.is_multipart_form_data()) {
    httplib::MultipartFormDataItems items;
    ok = reader(
        [&](const httplib::MultipartFormData& part) {
          if (fits(part.name.size() + part.filename.size())) items.push_back(part);
          return true;
        },
        [&](const char* data, std::size_t n) {
          if (fits(n) && !items.empty()) items.back().content.append(data, n);
          return true;
        });
    for (auto& item : items) req.files.emplace(item.name, std::move(item));
  } else {
    ok = reader([&](const char* data, std::size_t n) {
      if (fits(n)) req.body.append(data, n);
      return true;
    });
  }
  if (over) {
    req.body.clear();
    req.files.clear();
    return BodyRead::TooLarge;
  }
  return ok ? BodyRead::Ok : BodyRead::Broken;
}

}  // namespace

void MountRouter(httplib::Server& server, const Router& router, const Site& site, std::size_t maxBodyBytes) {
  // No library limit: the library would answer an oversized request before the guard saw
  // it. The limit is kept in ReadBody instead.
  auto plain = [&router, &site](const httplib::Request& req, httplib::Response& res) {
    Ctx ctx(req, res, site);
    router.Serve(ctx);
  };
  server.Get(".*", plain);
  server.Options(".*", plain);
  auto withBody = [&router, &site, maxBodyBytes](const httplib::Request& head, httplib::Response& res,
                                                 const httplib::ContentReader& reader) {
    httplib::Request req = head;
    Ctx ctx(req, res, site);
    bool bodyRead = false;
    router.Serve(ctx, [&](Ctx& admitted) {
      bodyRead = true;
      switch (ReadBody(req, reader, maxBodyBytes)) {
        case BodyRead::Ok:
          admitted.ParseForm();
          return true;
        case BodyRead::TooLarge:
          admitted.Text("413 Request Entity Too Large", 413);
          return false;
        case BodyRead::Broken:
          admitted.Text("400 Bad Request", 400);
          return false;
      }
      return false;
    });
    // A refused body is still read to its end, without keeping it: left unread, its bytes
    // would be parsed as the next request on this connection.
    if (!bodyRead) reader([](const char*, std::size_t) { return true; });
  };
  server.Post(".*", withBody);
  server.Put(".*", withBody);
  server.Patch(".*", withBody);
  server.Delete(".*", withBody);
}

}  // namespace vorelink::appWeb
