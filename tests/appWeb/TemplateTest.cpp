/*
 * Pins the template language by rendering small sources against JSON data and comparing the exact
 * output. FromMap builds a TemplateSet whose loader looks names up in a map, so templates can
 * extend and include one another without files, and Render wraps a single source as t.html. The
 * tests go from filters and conditions through loops and inheritance to error texts and caching,
 * and end by parsing the pages built into the program.
 */
#include "appWeb/view/Template.h"

#include <gtest/gtest.h>

#include <map>

#include "appWeb/core/Site.h"

using vorelink::appWeb::view::Json;
using vorelink::appWeb::view::TemplateSet;

namespace {

// The loader takes the map over by move, so the returned set doesn't depend on the caller's data.
// An unknown name yields nullopt, which the set reports as a template that was not found.
TemplateSet FromMap(std::map<std::string, std::string> files, bool cache = true) {
  return TemplateSet(
      [files = std::move(files)](const std::string& name) -> std::optional<std::string> {
        auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second;
      },
      cache);
}

std::string Render(const std::string& source, const Json& data) {
  // A new set for each call keeps the cases apart: they all use the name t.html, and a shared
  // caching set would go on serving the first source.
  auto set = FromMap({{"t.html", source}});
  auto out = set.Render("t.html", data);
  // A failed render is recorded here and the caller gets an empty string, so the remaining cases
  // of a table still run.
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().Error());
  return out ? *out : "";
}

TEST(Template, ExpressionsAndFilters) {
  Json data = {{"name", "<b>Tom & 'Jo'</b>"},
               {"n", 3},
               {"zero", 0},
               {"list", {"a", "b", "c"}},
               {"empty", Json::array()},
               {"user", {{"Name", "张三丰"}, {"Tags", {"x", "y"}}}},
               {"flag", true}};
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      {"{{ name }}", "&lt;b&gt;Tom &amp; &#39;Jo&#39;&lt;/b&gt;"},
      {"{{ name|safe }}", "<b>Tom & 'Jo'</b>"},
      {"{{ user.Name }}|{{ user.Tags.1 }}|{{ user.Missing }}|{{ nothing.deep.path }}", "张三丰|y||"},
      {"{{ missing|default:\"-\" }}{{ zero|default:5 }}{{ n|default:9 }}", "-53"},
      {"{{ list|length }} {{ user.Name|length }} {{ list|join:\", \" }}", "3 3 a, b, c"},
      {"{{ n|add:2 }} {{ \"3\"|add:\"4\" }} {{ \"a\"|add:\"b\" }}", "5 7 ab"},
      {"{{ user.Name|slice:\":2\" }}|{{ list|slice:\"1:\"|join:\"\" }}", "张三|bc"},
      {"{{ user.Name|truncatechars:2 }}", "张…"},
      {"{{ list|first }}{{ list|last }}{{ \"AbC\"|lower }}{{ \"abc\"|upper }}", "acabcABC"},
      {"{{ flag|yesno:\"是,否\" }}{{ zero|yesno:\"是,否\" }}", "是否"},
      {"{{ name|escape|safe }}", "&lt;b&gt;Tom &amp; &#39;Jo&#39;&lt;/b&gt;"},
      {"<script>var d = {{ user|json }};</script>", "<script>var d = {\"Name\":\"张三丰\",\"Tags\":[\"x\",\"y\"]};</script>"},
      {"{{ \"</script>\"|json }}", "\"\\u003c/script\\u003e\""},
      {"{# hidden #}a{% comment %}{{ x }}{% endcomment %}b", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.source, data), c.want) << c.source;
}

// Missing and null values count as false, and comparing a number with a string gives false, not an
// error. The in operator looks for a substring, a list element or a map key, depending on its
// right side.
TEST(Template, Conditions) {
  Json data = {{"n", 3}, {"s", "abc"}, {"list", {1, 2}}, {"map", {{"k", 1}}}, {"none", nullptr}};
  struct Case {
    const char* cond;
    bool want;
  } cases[] = {
      {"n == 3", true},           {"n != 3", false},       {"n > 2 and n < 4", true},
      {"n >= 4 or s == \"abc\"", true}, {"not n", false},  {"not none", true},
      {"\"b\" in s", true},       {"3 in list", false},    {"2 in list", true},
      {"\"k\" in map", true},     {"\"z\" not in map", true}, {"n > \"a\"", false},
      {"(n == 1 or n == 3) and not (s == \"x\")", true},   {"missing.value", false},
  };
  for (const auto& c : cases) {
    std::string source = std::string("{% if ") + c.cond + " %}yes{% else %}no{% endif %}";
    EXPECT_EQ(Render(source, data), c.want ? "yes" : "no") << c.cond;
  }
  EXPECT_EQ(Render("{% if n == 1 %}a{% elif n == 3 %}b{% else %}c{% endif %}", data), "b");
}

TEST(Template, LoopsAndWith) {
  Json data = {{"list", {"a", "b", "c"}}, {"map", {{"x", 1}, {"y", 2}}}, {"empty", Json::array()}};
  EXPECT_EQ(Render("{% for x in list %}{{ forloop.counter }}{{ x }}{% if forloop.first %}F{% endif %}"
                   "{% if forloop.last %}L{% endif %},{% endfor %}",
                   data),
            "1aF,2b,3cL,");
  EXPECT_EQ(Render("{% for k, v in map %}{{ k }}={{ v }};{% endfor %}", data), "x=1;y=2;");
  // A missing list behaves like an empty one: the body is skipped and the empty branch runs, with
  // no error.
  EXPECT_EQ(Render("{% for x in empty %}x{% empty %}none{% endfor %}{% for x in missing %}x{% empty %}-{% endfor %}",
                   data),
            "none-");
  // Loop variables shadow outer names only inside the loop.
  EXPECT_EQ(Render("{% for list in list %}{{ list }}{% endfor %}{{ list|length }}", data), "abc3");
  // Nothing follows "az" because the name a ends with the with block and renders as empty after
  // it.
  EXPECT_EQ(Render("{% with a=list.0 b=\"z\" %}{{ a }}{{ b }}{% endwith %}{{ a }}", data), "az");
}

// The innermost override wins and block.super inserts the next one up, so the title builds as
// Page/ + Mid- + Base. The body block doesn't call super, so the base's B is gone. A child's text
// outside its blocks is dropped, and the included part sees the same data as the page.
TEST(Template, InheritanceAndInclude) {
  auto set = FromMap({
      {"base.html", "<title>{% block title %}Base{% endblock %}</title>{% block body %}B{% endblock %}{% include \"part.html\" %}"},
      {"mid.html", "{% extends \"base.html\" %}{% block title %}Mid-{{ block.super }}{% endblock %}"},
      {"page.html", "{% extends \"mid.html\" %}{% block title %}Page/{{ block.super }}{% endblock %}"
                    "{% block body %}{{ who }}{% endblock %}ignored outside blocks"},
      {"part.html", "[{{ who }}]"},
  });
  auto out = set.Render("page.html", Json{{"who", "<me>"}});
  ASSERT_TRUE(out) << out.error().Error();
  EXPECT_EQ(*out, "<title>Page/Mid-Base</title>&lt;me&gt;[&lt;me&gt;]");
}

TEST(Template, ErrorsNameTheTemplateAndLine) {
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      {"a\n\n{% if x %}open", "t.html line 3: missing {% endif %}"},
      {"a\n{% frobnicate %}", "t.html line 2: unknown or misplaced tag 'frobnicate'"},
      {"\n\n\n{{ x|nosuch }}", "t.html line 4: unknown filter 'nosuch'"},
      {"{{ x", "t.html line 1: unclosed '{{'"},
      {"x\n{% endfor %}", "t.html line 2: unknown or misplaced tag 'endfor'"},
      {"a{% extends \"b.html\" %}", "t.html line 1: extends must be the first tag of the template"},
      {"{% block a %}{% endblock %}\n{% block a %}{% endblock %}", "t.html line 2: block defined twice"},
  };
  for (const auto& c : cases) {
    auto set = FromMap({{"t.html", c.source}});
    auto out = set.Render("t.html", Json::object());
    ASSERT_FALSE(out) << c.source;
    EXPECT_EQ(out.error().Error(), c.want);
  }
  auto set = FromMap({{"t.html", "{% include \"gone.html\" %}"}, {"c.html", "{% extends \"nope.html\" %}"}});
  EXPECT_EQ(set.Render("missing.html", Json::object()).error().Error(), "template not found: missing.html");
  // Both outer templates exist; the failure comes from the one they name. Only that part of the
  // message is checked, so text around it may vary.
  EXPECT_NE(set.Render("t.html", Json::object()).error().Error().find("template not found: gone.html"),
            std::string::npos);
  EXPECT_NE(set.Render("c.html", Json::object()).error().Error().find("template not found: nope.html"),
            std::string::npos);
}

TEST(Template, CachingFollowsTheMode) {
  std::string source = "one";
  // The loader reads the string by reference, so changing it later acts like editing a template
  // file between two renders.
  auto loader = [&source](const std::string&) -> std::optional<std::string> { return source; };
  TemplateSet cached(loader, true), live(loader, false);
  EXPECT_EQ(*cached.Render("x", {}), "one");
  EXPECT_EQ(*live.Render("x", {}), "one");
  source = "two";
  EXPECT_EQ(*cached.Render("x", {}), "one");
  EXPECT_EQ(*live.Render("x", {}), "two");
}

// Every page built into the program parses.
TEST(Template, EveryBuiltInTemplateParses) {
  vorelink::appWeb::Site site(vorelink::appWeb::SiteOptions{});
  int count = 0;
  for (auto name : vorelink::appWeb::EmbeddedNames()) {
    if (!name.starts_with("views/user/")) continue;
    ++count;
    // Check takes names relative to the views folder, so the prefix is cut off first.
    auto status = site.Templates().Check(std::string(name.substr(std::string_view("views/user/").size())));
    EXPECT_TRUE(status) << status.error().Error();
  }
  // Without this the test would also pass if no name matched the prefix and nothing was parsed.
  EXPECT_GT(count, 5);
}

}  // namespace
