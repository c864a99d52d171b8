#pragma once
// The console's page templates and static files: the copies built into the program, or in
// development (env not "pro" and a "./static" folder present) the trees on disk, re-read
// on every request so that edits show at once. Immutable after construction; shared by
// every request thread.
#include <optional>
#include <string>
#include <string_view>

#include "appWeb/view/Template.h"

namespace vorelink::appWeb {

struct SiteOptions {
  bool fromDisk = false;
  std::string viewsDir = "./views/user";
  std::string staticDir = "./static/dist";
};

// fromDisk when env is not exactly "pro" and "./static" exists.
SiteOptions DefaultSiteOptions();

struct Asset {
  std::string data;
  std::string contentType;
};

class Site {
 public:
  explicit Site(SiteOptions options);

  const view::TemplateSet& Templates() const { return templates_; }
  // A static file by its path below "/static/" ("views/js/helper.js"); nothing when the path
  // is unknown or tries to leave the tree. On disk first (development), then built in.
  std::optional<Asset> Static(std::string_view relPath) const;
  bool FromDisk() const { return options_.fromDisk; }

 private:
  SiteOptions options_;
  view::TemplateSet templates_;
};

// Built-in files: "views/user/<name>" for templates, "static/<path>" for static files.
std::optional<std::string_view> FindEmbedded(std::string_view path);
// All built-in names (tests check every template parses).
std::vector<std::string_view> EmbeddedNames();

std::string ContentTypeOf(std::string_view path);

}  // namespace vorelink::appWeb
