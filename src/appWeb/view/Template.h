#pragma once
// A small Django-syntax template engine for the console pages.
//
// Supported: {% extends %} / {% block %} (with {{ block.super }}), {% include %},
// {% if %}/{% elif %}/{% else %} with and/or/not, ==, !=, <, >, <=, >=, in, not in,
// {% for x in list %} / {% for k, v in map %} with {% empty %} and forloop.counter,
// counter0, first, last, length, {% with a=b %}, {% comment %}, {# ... #}, and {{ value|filter:arg }}
// with autoescaping. Missing variables render as empty text, as in Django.
//
// A TemplateSet owns the parsed templates. With caching on, each template is parsed once and
// shared by every render (thread-safe); with caching off every render reads the source again,
// so edits on disk show at the next request.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sErr/SErr.h"

namespace vorelink::appWeb::view {

using Json = nlohmann::ordered_json;

struct Template;  // parsed form, private to the engine

class TemplateSet {
 public:
  // Returns the source of a template by its name ("site/index.html"), or nothing.
  using Loader = std::function<std::optional<std::string>(const std::string& name)>;

  TemplateSet(Loader loader, bool cache);
  ~TemplateSet();

  // Errors: "template not found: <name>", "<name> line <n>: <problem>" for syntax faults.
  sErr::Result<std::string> Render(const std::string& name, const Json& data) const;

  // Parses without rendering; used to check every embedded page at build/test time.
  sErr::Status Check(const std::string& name) const;

  // Internal: used by the renderer to resolve extends/include.
  sErr::Result<std::shared_ptr<const Template>> Get(const std::string& name) const;

 private:
  Loader loader_;
  bool cache_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<const Template>> parsed_;
};

// HTML escaping as autoescape does it (& < > " ').
std::string EscapeHtml(std::string_view text);

}  // namespace vorelink::appWeb::view
