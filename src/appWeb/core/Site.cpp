/*
 * Serves template sources and static files by relative name, either from folders on disk or from
 * the copies built into the program. DefaultSiteOptions makes that choice once, and Site hands it
 * to the template loader and to Static. Both pass a name through IsSafeRelative before using it as
 * a path, so a new way to read files needs the same check.
 */
#include "appWeb/core/Site.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/Config.h"

namespace vorelink::appWeb {

namespace {

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  // With an error code the test answers false for a missing path instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Relative names only, without "." / ".." segments, so no request reaches outside a tree.
bool IsSafeRelative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string_view::npos ||
      rel.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  // The loop also runs when start equals the length, so the empty part after a trailing slash is
  // seen: "js/" is refused, as are "a//b" and "js/../x".
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    auto part = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

SiteOptions DefaultSiteOptions() {
  SiteOptions options;
  std::error_code ec;
  // The folder is looked up relative to the working directory.
  options.fromDisk = config::Cfg().Env != "pro" && std::filesystem::is_directory("./static", ec);
  return options;
}

Site::Site(SiteOptions options)
    : options_(options),
      templates_(
          [options](const std::string& name) -> std::optional<std::string> {
            if (!IsSafeRelative(name)) return std::nullopt;
            if (options.fromDisk) return ReadFile(std::filesystem::path(options.viewsDir) / name);
            auto data = FindEmbedded("views/user/" + name);
            if (!data) return std::nullopt;
            return std::string(*data);
          },
          !options.fromDisk) {}

std::optional<Asset> Site::Static(std::string_view relPath) const {
  if (!IsSafeRelative(relPath)) return std::nullopt;
  if (options_.fromDisk) {
    if (auto data = ReadFile(std::filesystem::path(options_.staticDir) / std::string(relPath))) {
      return Asset{std::move(*data), ContentTypeOf(relPath)};
    }
  }
  // The npm libraries are only built in, so development falls back to the built-in copy.
  if (auto data = FindEmbedded("static/" + std::string(relPath))) {
    return Asset{std::string(*data), ContentTypeOf(relPath)};
  }
  return std::nullopt;
}

std::string ContentTypeOf(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json; charset=utf-8"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".svg", "image/svg+xml"},             {".ico", "image/x-icon"},
      {".woff", "font/woff"},                {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                  {".eot", "application/vnd.ms-fontobject"},
      {".map", "application/json"},          {".txt", "text/plain; charset=utf-8"}};
  // The comparison is case-sensitive: "a.png" gives image/png, but "a.PNG" falls through to the
  // generic binary type.
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace vorelink::appWeb
