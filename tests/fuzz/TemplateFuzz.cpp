// Fuzzes the console's template engine: the input is the source of one page, lexed,
// parsed and rendered with a little data of every JSON kind. A base page is offered for
// {% extends %} and {% include %}; the input itself is not, since a page that includes
// itself is a fault of the page, not of what the engine reads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "appWeb/view/Template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace view = vorelink::appWeb::view;
  std::string source(reinterpret_cast<const char*>(data), size);
  view::TemplateSet set(
      [&](const std::string& name) -> std::optional<std::string> {
        if (name == "fuzz/input.html") return source;
        if (name == "base.html") return std::string("<p>{% block body %}base{% endblock %}</p>{{ title }}");
        return std::nullopt;
      },
      false);
  static const view::Json kData = view::Json::parse(R"({
    "title": "<b>&\"'", "n": 3, "x": 1.5, "yes": true, "none": null,
    "list": [1, "two", {"k": "v"}, [3]], "map": {"a": 1, "b": "<i>"}
  })");
  if (set.Check("fuzz/input.html")) (void)set.Render("fuzz/input.html", kData);
  return 0;
}
