/*
 * Turns template text with Django-like tags into HTML. LexTemplate cuts the source into text,
 * variables and tags; Parser builds a tree of Node from them and gives each expression to
 * ExprParser; CollectBlocks then indexes the blocks by name. TemplateSet::Get runs these steps and
 * may keep the result, and Renderer walks the tree with the page's JSON, holding loop and with
 * variables in frames_ and block overrides in blockChains_. Renderers point straight into the
 * parsed tree, so it must stay alive and unchanged while it renders.
 */
#include "appWeb/view/Template.h"
#include "global/Strings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fmt/format.h>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorelink::appWeb::view {

// Both kinds of quotes are escaped, so the result also fits inside a quoted attribute. Escaping
// twice would show: "&lt;" would turn into "&amp;lt;", which is why Val carries a safe flag.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Raised while parsing; carries the line so the message can name it.
struct SyntaxError : std::runtime_error {
  int line;
  SyntaxError(int l, const std::string& what) : std::runtime_error(what), line(l) {}
};

// ---------------------------------------------------------------- expressions

struct Filter;
// kind tells which fields count: literal, path, or args for the operators, with op for Compare
// alone. Filters can hang on a node of any kind and run left to right on its value, so in (a or
// b)|length the filter belongs to the Or node.
struct Expr {
  enum class Kind { Literal, Path, Not, And, Or, Compare } kind = Kind::Literal;
  Json literal;
  std::vector<std::string> path;
  std::string op;  // for Compare
  std::vector<std::unique_ptr<Expr>> args;
  std::vector<Filter> filters;
};
struct Filter {
  std::string name;
  std::unique_ptr<Expr> arg;
};

struct ExprToken {
  enum class Kind { Str, Num, Name, Op, End } kind;
  std::string text;
};

// Splits "item.Count >= 10" into the name item.Count, the operator >= and the number 10. A dotted
// path stays one token, and a minus sign is accepted only directly before a digit.
std::vector<ExprToken> LexExpr(std::string_view s, int line) {
  std::vector<ExprToken> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
    if (c == '"' || c == '\'') {
      // There are no escape sequences: a string ends at the next quote of its own kind, so a text
      // containing one kind has to be wrapped in the other.
      size_t end = s.find(c, i + 1);
      if (end == std::string_view::npos) throw SyntaxError(line, "unterminated string in expression");
      out.push_back({ExprToken::Kind::Str, std::string(s.substr(i + 1, end - i - 1))});
      i = end + 1;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i + 1;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      out.push_back({ExprToken::Kind::Num, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i + 1;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '.')) ++j;
      out.push_back({ExprToken::Kind::Name, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    // Two-character operators are tried first; otherwise "<=" would be read as "<" followed by
    // "=".
    static const std::string_view kTwo[] = {"==", "!=", "<=", ">="};
    bool two = false;
    for (auto op : kTwo) {
      if (s.substr(i, 2) == op) {
        out.push_back({ExprToken::Kind::Op, std::string(op)});
        i += 2;
        two = true;
        break;
      }
    }
    if (two) continue;
    if (std::string_view("<>|:(),=").find(c) != std::string_view::npos) {
      out.push_back({ExprToken::Kind::Op, std::string(1, c)});
      ++i;
      continue;
    }
    throw SyntaxError(line, fmt::format("unexpected character '{}' in expression", c));
  }
  // The End token lets the parser peek, and look one token past a word, without checking the
  // length.
  out.push_back({ExprToken::Kind::End, ""});
  return out;
}

// Recursive descent from the loosest binding to the tightest: or, and, not, comparison, filter,
// single value. "not a == b and c|length > 2" reads as (not (a == b)) and ((c|length) > 2). Each
// parse method leaves pos_ on the first token it did not use.
class ExprParser {
 public:
  ExprParser(std::string_view text, int line) : tokens_(LexExpr(text, line)), line_(line) {}

  std::unique_ptr<Expr> ParseAll() {
    auto e = ParseOr();
    // Leftover tokens are an error. Comparisons do not chain, so "a == b == c" stops here at the
    // second "==".
    if (Peek().kind != ExprToken::Kind::End) Fail(fmt::format("unexpected '{}'", Peek().text));
    return e;
  }
  std::unique_ptr<Expr> ParseFiltered() {
    auto e = ParsePrimary();
    while (IsOp("|")) {
      ++pos_;
      if (Peek().kind != ExprToken::Kind::Name) Fail("filter name expected after '|'");
      Filter f{Next().text, nullptr};
      // A new filter needs its name in this list and a branch in Renderer::ApplyFilter. The check
      // happens while parsing, so a misspelt filter fails even in a branch that is not rendered.
      static const std::vector<std::string_view> kKnown = {
          "safe", "escape", "force_escape", "default", "default_if_none", "length", "upper", "lower", "join",
          "add", "slice", "truncatechars", "first", "last", "yesno", "json"};
      if (std::find(kKnown.begin(), kKnown.end(), f.name) == kKnown.end()) Fail(fmt::format("unknown filter '{}'", f.name));
      if (IsOp(":")) {
        ++pos_;
        // The argument is a single value without filters of its own: in x|default:y|upper, upper
        // applies to the result of default, not to y.
        f.arg = ParsePrimary();
      }
      e->filters.push_back(std::move(f));
    }
    return e;
  }
  bool AtEnd() const { return tokens_[pos_].kind == ExprToken::Kind::End; }
  const ExprToken& Peek() const { return tokens_[pos_]; }
  const ExprToken& Next() { return tokens_[pos_++]; }
  bool IsOp(std::string_view op) const { return Peek().kind == ExprToken::Kind::Op && Peek().text == op; }
  bool IsWord(std::string_view w) const { return Peek().kind == ExprToken::Kind::Name && Peek().text == w; }
  [[noreturn]] void Fail(const std::string& what) const { throw SyntaxError(line_, what); }

 private:
  std::unique_ptr<Expr> Binary(Expr::Kind kind, std::unique_ptr<Expr> a, std::unique_ptr<Expr> b,
                               std::string op = {}) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->op = std::move(op);
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    return e;
  }
  std::unique_ptr<Expr> ParseOr() {
    auto e = ParseAnd();
    while (IsWord("or")) {
      ++pos_;
      e = Binary(Expr::Kind::Or, std::move(e), ParseAnd());
    }
    return e;
  }
  std::unique_ptr<Expr> ParseAnd() {
    auto e = ParseNot();
    while (IsWord("and")) {
      ++pos_;
      e = Binary(Expr::Kind::And, std::move(e), ParseNot());
    }
    return e;
  }
  std::unique_ptr<Expr> ParseNot() {
    if (IsWord("not")) {
      ++pos_;
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::Not;
      e->args.push_back(ParseNot());
      return e;
    }
    return ParseCompare();
  }
  std::unique_ptr<Expr> ParseCompare() {
    auto left = ParseFiltered();
    static const std::string_view kOps[] = {"==", "!=", "<", ">", "<=", ">="};
    for (auto op : kOps) {
      if (IsOp(op)) {
        ++pos_;
        return Binary(Expr::Kind::Compare, std::move(left), ParseFiltered(), std::string(op));
      }
    }
    if (IsWord("in")) {
      ++pos_;
      return Binary(Expr::Kind::Compare, std::move(left), ParseFiltered(), "in");
    }
    // "not" after a value is taken only when "in" follows. Otherwise it stays unread and ParseAll
    // rejects the expression.
    if (IsWord("not") && tokens_[pos_ + 1].kind == ExprToken::Kind::Name && tokens_[pos_ + 1].text == "in") {
      pos_ += 2;
      return Binary(Expr::Kind::Compare, std::move(left), ParseFiltered(), "not in");
    }
    return left;
  }
  std::unique_ptr<Expr> ParsePrimary() {
    auto e = std::make_unique<Expr>();
    const auto& t = Next();
    switch (t.kind) {
      case ExprToken::Kind::Str: e->literal = t.text; return e;
      case ExprToken::Kind::Num:
        // A dot decides the type: 3 becomes an integer and 3.0 a floating-point number, a
        // difference the add filter keeps.
        if (t.text.find('.') != std::string::npos) {
          e->literal = std::strtod(t.text.c_str(), nullptr);
        } else {
          e->literal = std::strtoll(t.text.c_str(), nullptr, 10);
        }
        return e;
      case ExprToken::Kind::Name:
        if (t.text == "True" || t.text == "true") { e->literal = true; return e; }
        if (t.text == "False" || t.text == "false") { e->literal = false; return e; }
        if (t.text == "None" || t.text == "nil") { e->literal = nullptr; return e; }
        e->kind = Expr::Kind::Path;
        // Splits "items.0.Name" into items, 0 and Name for Lookup. An empty part, as in "a..b" or
        // "a.", is an error.
        for (size_t start = 0;;) {
          size_t dot = t.text.find('.', start);
          e->path.push_back(t.text.substr(start, dot - start));
          if (e->path.back().empty()) Fail(fmt::format("bad variable name '{}'", t.text));
          if (dot == std::string::npos) break;
          start = dot + 1;
        }
        return e;
      case ExprToken::Kind::Op:
        if (t.text == "(") {
          auto inner = ParseOr();
          if (!IsOp(")")) Fail("missing ')'");
          ++pos_;
          // Parentheses add no node of their own; a filter after ")" is appended to the inner
          // expression and runs on its whole result.
          return inner;
        }
        Fail(fmt::format("unexpected '{}'", t.text));
      case ExprToken::Kind::End: Fail("expression expected");
    }
    Fail("expression expected");
  }

  std::vector<ExprToken> tokens_;
  size_t pos_ = 0;
  int line_;
};

// ---------------------------------------------------------------- nodes

struct Node {
  // Children are held by value, so nodes move while the tree is being built. Pointers to them may
  // be taken only after parsing.
  enum class Kind { Text, Var, If, For, Block, Include, With } kind;
  int line = 0;
  std::string text;                 // Text; Block name
  std::unique_ptr<Expr> expr;       // Var; For iterable; Include name
  std::vector<std::pair<std::unique_ptr<Expr>, std::vector<Node>>> branches;  // If (null cond = else)
  std::vector<std::string> loopVars;                                          // For
  std::vector<Node> body, empty;                                              // For, Block, With
  std::vector<std::pair<std::string, std::unique_ptr<Expr>>> assigns;         // With
};

}  // namespace

struct Template {
  std::string name;
  std::vector<Node> nodes;
  std::string parent;  // extends target, empty when none
  // Points into nodes, nested blocks included, so those vectors must not change once this map is
  // filled.
  std::unordered_map<std::string, const Node*> blocks;
};

namespace {

struct RawToken {
  enum class Kind { Text, Var, Tag } kind;
  std::string text;
  int line;
};

using global::Trim;

// "a {{ x }} b" gives the text "a ", the variable "x" and the text " b". Text keeps its white
// space, the content of tags is trimmed, and a {# #} comment yields no token.
std::vector<RawToken> LexTemplate(std::string_view src) {
  std::vector<RawToken> out;
  size_t i = 0;
  int line = 1;
  auto countLines = [&](std::string_view part) {
    for (char c : part) line += c == '\n';
  };
  while (i < src.size()) {
    size_t open = src.find('{', i);
    // A single "{", as in styles and scripts, is plain text; the search goes on until a brace is
    // followed by "{", "%" or "#".
    while (open != std::string_view::npos && open + 1 < src.size() && src[open + 1] != '{' &&
           src[open + 1] != '%' && src[open + 1] != '#') {
      open = src.find('{', open + 1);
    }
    // With no opener left, or a lone "{" as the last character, the rest of the source is one text
    // token.
    if (open == std::string_view::npos || open + 1 >= src.size()) {
      out.push_back({RawToken::Kind::Text, std::string(src.substr(i)), line});
      break;
    }
    if (open > i) {
      out.push_back({RawToken::Kind::Text, std::string(src.substr(i, open - i)), line});
      countLines(src.substr(i, open - i));
    }
    char kind = src[open + 1];
    std::string_view close = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
    size_t end = src.find(close, open + 2);
    if (end == std::string_view::npos) throw SyntaxError(line, fmt::format("unclosed '{{{}'", kind));
    auto inner = src.substr(open + 2, end - open - 2);
    if (kind == '{') out.push_back({RawToken::Kind::Var, Trim(inner), line});
    if (kind == '%') out.push_back({RawToken::Kind::Tag, Trim(inner), line});
    // Lines are counted after the token is stored, so a token carries the line it starts on.
    // Comments are counted too, or later error messages would name the wrong line.
    countLines(src.substr(open, end + 2 - open));
    i = end + 2;
  }
  return out;
}

std::pair<std::string, std::string> SplitWord(const std::string& tag) {
  size_t sp = tag.find_first_of(" \t\r\n");
  if (sp == std::string::npos) return {tag, ""};
  // Divides a tag into its keyword and the rest: "if a == b" gives "if" and "a == b".
  return {tag.substr(0, sp), Trim(std::string_view(tag).substr(sp))};
}

class Parser {
 public:
  Parser(std::vector<RawToken> tokens, Template& tpl) : tokens_(std::move(tokens)), tpl_(tpl) {}

  void Run() {
    // {% extends %} must come first (only text and comments may precede it).
    for (size_t k = 0; k < tokens_.size(); ++k) {
      // Only blank text is skipped. The first other token ends the search, and an extends after it
      // is rejected in ParseUntil.
      if (tokens_[k].kind == RawToken::Kind::Text && Trim(tokens_[k].text).empty()) continue;
      if (tokens_[k].kind == RawToken::Kind::Tag && SplitWord(tokens_[k].text).first == "extends") {
        auto [word, rest] = SplitWord(tokens_[k].text);
        ExprParser p(rest, tokens_[k].line);
        auto e = p.ParseAll();
        if (e->kind != Expr::Kind::Literal || !e->literal.is_string()) {
          throw SyntaxError(tokens_[k].line, "extends needs a quoted template name");
        }
        tpl_.parent = e->literal.get<std::string>();
        // The rest of a child template is parsed in full to find its blocks, although rendering
        // starts from the nodes of the topmost parent.
        pos_ = k + 1;
      }
      break;
    }
    std::string endTag;
    tpl_.nodes = ParseUntil({}, endTag);
  }

 private:
  // Parses nodes until a tag whose first word is in ends, and consumes that tag. Nested tags call
  // back into this method with their own ends, all moving the same pos_. With an empty list it
  // reads to the end of the template, and any stray closing tag is reported as misplaced.
  std::vector<Node> ParseUntil(const std::vector<std::string>& ends, std::string& foundEnd) {
    std::vector<Node> nodes;
    int startLine = pos_ < tokens_.size() ? tokens_[pos_].line : 0;
    while (pos_ < tokens_.size()) {
      const RawToken& t = tokens_[pos_++];
      if (t.kind == RawToken::Kind::Text) {
        nodes.push_back(Node{Node::Kind::Text, t.line, t.text, {}, {}, {}, {}, {}, {}});
        continue;
      }
      if (t.kind == RawToken::Kind::Var) {
        if (t.text.empty()) throw SyntaxError(t.line, "empty variable tag");
        Node n{Node::Kind::Var, t.line, {}, {}, {}, {}, {}, {}, {}};
        n.expr = ExprParser(t.text, t.line).ParseAll();
        nodes.push_back(std::move(n));
        continue;
      }
      auto [word, rest] = SplitWord(t.text);
      for (const auto& e : ends) {
        if (word == e) {
          // The whole tag is handed back, not just its first word, because ParseIf still needs the
          // condition of an elif.
          foundEnd = t.text;
          lastLine_ = t.line;
          return nodes;
        }
      }
      if (word == "if") {
        nodes.push_back(ParseIf(rest, t.line));
      } else if (word == "for") {
        nodes.push_back(ParseFor(rest, t.line));
      } else if (word == "block") {
        nodes.push_back(ParseBlock(rest, t.line));
      } else if (word == "include") {
        Node n{Node::Kind::Include, t.line, {}, {}, {}, {}, {}, {}, {}};
        n.expr = ExprParser(rest, t.line).ParseAll();
        nodes.push_back(std::move(n));
      } else if (word == "with") {
        nodes.push_back(ParseWith(rest, t.line));
      } else if (word == "comment") {
        std::string end;
        // The commented-out part is parsed like any other and then dropped, so its tags must be
        // well formed and closed.
        ParseUntil({"endcomment"}, end);
        if (end.empty()) throw SyntaxError(t.line, "missing {% endcomment %}");
      } else if (word == "extends") {
        throw SyntaxError(t.line, "extends must be the first tag of the template");
      } else {
        throw SyntaxError(t.line, fmt::format("unknown or misplaced tag '{}'", word));
      }
    }
    if (!ends.empty()) {
      // Reaching the end of the source inside an open tag names the last entry of ends, the final
      // closing tag, and the line where the body began.
      throw SyntaxError(startLine, fmt::format("missing {{% {} %}}", ends.back()));
    }
    return nodes;
  }

  // {% if a %}A{% elif b %}B{% else %}C{% endif %} becomes the branches (a, A), (b, B) and (null,
  // C). After else only endif is accepted, so a second else or a late elif is an error.
  Node ParseIf(const std::string& cond, int line) {
    Node n{Node::Kind::If, line, {}, {}, {}, {}, {}, {}, {}};
    std::string condText = cond;
    bool isElse = false;
    for (;;) {
      std::unique_ptr<Expr> c;
      if (!isElse) {
        if (condText.empty()) throw SyntaxError(line, "if needs a condition");
        c = ExprParser(condText, line).ParseAll();
      }
      std::string end;
      auto body = ParseUntil(isElse ? std::vector<std::string>{"endif"}
                                    : std::vector<std::string>{"elif", "else", "endif"},
                             end);
      n.branches.emplace_back(std::move(c), std::move(body));
      auto [word, rest] = SplitWord(end);
      if (word == "endif") break;
      // Errors in the next branch's condition should name the line of its own elif, not that of
      // the opening if.
      line = lastLine_;
      isElse = word == "else";
      condText = rest;
    }
    return n;
  }

  Node ParseFor(const std::string& spec, int line) {
    Node n{Node::Kind::For, line, {}, {}, {}, {}, {}, {}, {}};
    // The first " in " with plain spaces divides the tag: "k, v in map" gives the variables k and
    // v and the expression "map", which starts four characters further on.
    size_t in = spec.find(" in ");
    if (in == std::string::npos) throw SyntaxError(line, "for needs 'x in list'");
    std::string vars = spec.substr(0, in);
    for (size_t start = 0;;) {
      size_t comma = vars.find(',', start);
      auto v = Trim(std::string_view(vars).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (v.empty()) throw SyntaxError(line, "bad loop variable");
      n.loopVars.push_back(v);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (n.loopVars.size() > 2) throw SyntaxError(line, "for takes one or two loop variables");
    n.expr = ExprParser(spec.substr(in + 4), line).ParseAll();
    std::string end;
    n.body = ParseUntil({"empty", "endfor"}, end);
    // The same variable receives the closing tag again; a loop without an empty part has already
    // consumed its endfor.
    if (SplitWord(end).first == "empty") n.empty = ParseUntil({"endfor"}, end);
    return n;
  }

  Node ParseBlock(const std::string& name, int line) {
    if (name.empty()) throw SyntaxError(line, "block needs a name");
    Node n{Node::Kind::Block, line, name, {}, {}, {}, {}, {}, {}};
    std::string end;
    // Only the first word of the closing tag is compared, so {% endblock title %} closes the block
    // as well, whatever name it gives.
    n.body = ParseUntil({"endblock"}, end);
    return n;
  }

  Node ParseWith(const std::string& spec, int line) {
    Node n{Node::Kind::With, line, {}, {}, {}, {}, {}, {}, {}};
    ExprParser p(spec, line);
    while (!p.AtEnd()) {
      if (p.Peek().kind != ExprToken::Kind::Name) p.Fail("with needs name=value");
      std::string name = p.Next().text;
      if (!p.IsOp("=")) p.Fail("with needs name=value");
      p.Next();
      // Pairs are separated by white space alone: "a=x b=y|upper" makes two. A value stops after
      // its filters, so a comparison or an "or" has to stand in parentheses.
      n.assigns.emplace_back(name, p.ParseFiltered());
    }
    if (n.assigns.empty()) throw SyntaxError(line, "with needs name=value");
    std::string end;
    n.body = ParseUntil({"endwith"}, end);
    return n;
  }

  std::vector<RawToken> tokens_;
  Template& tpl_;
  size_t pos_ = 0;
  int lastLine_ = 0;
};

// Runs once the tree is complete, since it stores the addresses of nodes. It goes down into block
// bodies, if branches, loops and with bodies, so names have to be unique across the whole
// template. dupLine stays 0 unless a name repeats.
void CollectBlocks(const std::vector<Node>& nodes, Template& tpl, int& dupLine) {
  for (const auto& n : nodes) {
    if (n.kind == Node::Kind::Block) {
      if (!tpl.blocks.emplace(n.text, &n).second) dupLine = n.line;
      CollectBlocks(n.body, tpl, dupLine);
    }
    for (const auto& b : n.branches) CollectBlocks(b.second, tpl, dupLine);
    if (n.kind == Node::Kind::For || n.kind == Node::Kind::With) {
      CollectBlocks(n.body, tpl, dupLine);
      CollectBlocks(n.empty, tpl, dupLine);
    }
  }
}

// ---------------------------------------------------------------- rendering

struct Val {
  // The value is own, or *ref when ref is set. ref spares a copy and points into the page data, a
  // literal in the parsed tree or a frame variable, but not at own, which would break when a Val
  // is moved.
  Json own;
  const Json* ref = nullptr;
  bool safe = false;
  const Json& get() const { return ref ? *ref : own; }
};

// Null, false, zero and empty texts, lists and objects count as false. The text "0" is not empty
// and counts as true.
bool Truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
  }
}

// Null prints as nothing, so a missing variable leaves no trace on the page. Numbers, lists and
// objects print as JSON.
std::string ToText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "";
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    default: return v.dump();
  }
}

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that do not continue a character: "页面" has six bytes, two of which start a
  // character, so its length is 2.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Byte offset of the `chars`-th character (clamped to the end).
size_t Utf8Offset(std::string_view s, size_t chars) {
  // For "页面a" and 2 characters the offset is 6. Each step skips a first byte and its continuation
  // bytes, so a cut made there does not split a character.
  size_t i = 0;
  while (i < s.size() && chars > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return i;
}

class Renderer {
 public:
  Renderer(const TemplateSet& set, const Json& data) : set_(set), data_(data) {}

  // If page extends base, the loop stores page's blocks, loads base and stops there because base
  // has no parent. Then base's nodes are rendered, and each block looks up its overrides in
  // blockChains_.
  sErr::Status RenderTemplate(const Template& tpl, std::string& out) {
    // Walk up the extends chain, most derived blocks first.
    const Template* current = &tpl;
    // Holds the parents for the whole rendering. Without caching nothing else owns them, and
    // blockChains_ points at their nodes.
    std::vector<std::shared_ptr<const Template>> keep;
    int depth = 0;
    while (!current->parent.empty()) {
      for (const auto& [name, node] : current->blocks) blockChains_[name].push_back(node);
      auto parent = set_.Get(current->parent);
      if (!parent) return sErr::Fail(sErr::Join(sErr::NewFmt("{}: extends failed", current->name), parent.error()));
      keep.push_back(*parent);
      current = keep.back().get();
      // Up to twenty parents are followed. The limit turns templates that extend each other in a
      // circle into an error instead of an endless loop.
      if (++depth > 20) return sErr::Fail(sErr::NewFmt("{}: extends chain too deep", tpl.name));
    }
    return RenderNodes(current->nodes, out);
  }

 private:
  struct Frame {
    std::vector<std::pair<std::string, Json>> vars;
  };

  sErr::Status RenderNodes(const std::vector<Node>& nodes, std::string& out) {
    for (const auto& n : nodes) {
      if (auto s = RenderNode(n, out); !s) return s;
    }
    return sErr::Ok();
  }

  sErr::Status RenderNode(const Node& n, std::string& out) {
    switch (n.kind) {
      case Node::Kind::Text: out += n.text; return sErr::Ok();
      case Node::Kind::Var: {
        Val v = Eval(*n.expr);
        // Eval returns a value and not a status, so a failure inside block.super is parked in
        // blockSuperError_ and turned into this node's error here. Taking it out leaves the field
        // empty.
        if (blockSuperError_) return sErr::Fail(*std::exchange(blockSuperError_, std::nullopt));
        std::string text = ToText(v.get());
        // Output is escaped unless a filter or block.super has marked the value as finished HTML.
        out += v.safe ? text : EscapeHtml(text);
        return sErr::Ok();
      }
      case Node::Kind::If:
        for (const auto& [cond, body] : n.branches) {
          // The first branch that holds is rendered and the others are not evaluated; a null
          // condition is the else.
          if (!cond || Truthy(Eval(*cond).get())) return RenderNodes(body, out);
        }
        return sErr::Ok();
      case Node::Kind::For: return RenderFor(n, out);
      case Node::Kind::Block: {
        auto it = blockChains_.find(n.text);
        std::vector<const Node*> chain;
        if (it != blockChains_.end()) chain = it->second;
        // Overrides come first, most derived in front, and the block standing at this place goes
        // last. With no override the chain is just this block.
        chain.push_back(&n);
        return RenderBlockChain(chain, 0, out);
      }
      case Node::Kind::Include: {
        Val name = Eval(*n.expr);
        auto tpl = set_.Get(ToText(name.get()));
        if (!tpl) return sErr::Fail(sErr::Join(sErr::NewFmt("include at line {} failed", n.line), tpl.error()));
        // An included template renders on its own; blocks of the includer do not leak in.
        auto savedChains = std::exchange(blockChains_, {});
        // Clearing the chains does not touch frames_, so the included template still sees the
        // surrounding loop and with variables.
        auto s = RenderTemplate(**tpl, out);
        blockChains_ = std::move(savedChains);
        return s;
      }
      case Node::Kind::With: {
        Frame f;
        // The values are computed before the frame is pushed, so in "a=1 b=a" the second value
        // refers to an outer a, not to the new one.
        for (const auto& [name, expr] : n.assigns) f.vars.emplace_back(name, Eval(*expr).get());
        frames_.push_back(std::move(f));
        auto s = RenderNodes(n.body, out);
        frames_.pop_back();
        return s;
      }
    }
    return sErr::Ok();
  }

  sErr::Status RenderBlockChain(const std::vector<const Node*>& chain, size_t index, std::string& out) {
    // The entry tells RenderSuper which definition is running. It holds a pointer to the chain, so
    // the chain must outlive this call.
    superStack_.push_back({&chain, index});
    auto s = RenderNodes(chain[index]->body, out);
    superStack_.pop_back();
    return s;
  }

  sErr::Status RenderFor(const Node& n, std::string& out) {
    // The list is evaluated before the loop's frame exists, so {% for x in x.children %} reads the
    // outer x. Anything that is not a list or an object has count 0 and renders the empty part.
    Val seq = Eval(*n.expr);
    const Json& list = seq.get();
    size_t count = (list.is_array() || list.is_object()) ? list.size() : 0;
    if (count == 0) return RenderNodes(n.empty, out);
    frames_.push_back(Frame{});
    size_t index = 0;
    auto runOne = [&](const Json* key, const Json& value) -> sErr::Status {
      Frame& f = frames_.back();
      // One frame serves all passes and is emptied before each. In the second of three passes
      // counter is 2, counter0 is 1 and revcounter is 3 - 1 = 2.
      f.vars.clear();
      Json loop = {{"counter", index + 1}, {"counter0", index},          {"revcounter", count - index},
                   {"first", index == 0},  {"last", index + 1 == count}, {"length", count}};
      f.vars.emplace_back("forloop", std::move(loop));
      if (n.loopVars.size() == 2) {
        // With two variables a list gives index and item, and an object gives key and value. With
        // one variable a list gives the item, but an object gives only the key.
        f.vars.emplace_back(n.loopVars[0], key ? *key : Json(index));
        f.vars.emplace_back(n.loopVars[1], value);
      } else {
        f.vars.emplace_back(n.loopVars[0], key ? *key : value);
      }
      ++index;
      return RenderNodes(n.body, out);
    };
    sErr::Status s;
    if (list.is_array()) {
      for (const auto& item : list) {
        if (s = runOne(nullptr, item); !s) break;
      }
    } else {
      for (auto it = list.begin(); it != list.end(); ++it) {
        Json key = it.key();
        if (s = runOne(&key, it.value()); !s) break;
      }
    }
    // The frame is removed after a failed pass too, since both loops leave through break.
    frames_.pop_back();
    return s;
  }

  // Only the first part of the path is searched by scope: innermost frame first, newest variable
  // first, then the page data. Once a local variable matches, a missing later part gives null and
  // the page data is not tried.
  const Json* Lookup(const std::vector<std::string>& path) {
    const Json* cur = nullptr;
    for (auto f = frames_.rbegin(); f != frames_.rend() && !cur; ++f) {
      for (auto v = f->vars.rbegin(); v != f->vars.rend(); ++v) {
        if (v->first == path[0]) {
          cur = &v->second;
          break;
        }
      }
    }
    if (!cur) {
      if (!data_.is_object()) return nullptr;
      auto it = data_.find(path[0]);
      if (it == data_.end()) return nullptr;
      cur = &*it;
    }
    // For {"items": [{"Name": "A"}]} the path items.0.Name steps from object to list to object and
    // ends at "A". A missing key, an index past the end or a step into a plain value gives no
    // result.
    for (size_t i = 1; i < path.size(); ++i) {
      const auto& key = path[i];
      if (cur->is_object()) {
        auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
      } else if (cur->is_array() && !key.empty() && std::isdigit(static_cast<unsigned char>(key[0]))) {
        size_t idx = std::strtoul(key.c_str(), nullptr, 10);
        if (idx >= cur->size()) return nullptr;
        cur = &(*cur)[idx];
      } else {
        return nullptr;
      }
    }
    return cur;
  }

  Val Eval(const Expr& e) {
    Val v;
    switch (e.kind) {
      case Expr::Kind::Literal: v.ref = &e.literal; break;
      case Expr::Kind::Path:
        if (e.path.size() == 2 && e.path[0] == "block" && e.path[1] == "super") {
          // The parent block's output has been escaped during its own rendering, so it is marked
          // safe to avoid a second escape.
          v.own = RenderSuper();
          v.safe = true;
        } else {
          v.ref = Lookup(e.path);
          if (!v.ref) v.own = nullptr;
        }
        break;
      case Expr::Kind::Not: v.own = !Truthy(Eval(*e.args[0]).get()); break;
      case Expr::Kind::And: {
        Val a = Eval(*e.args[0]);
        // "and" returns an operand, not a boolean: the first if it counts as false, else the
        // second, which is evaluated only then. "or" works the other way round, so name or "none"
        // serves as a fallback.
        v = Truthy(a.get()) ? Eval(*e.args[1]) : std::move(a);
        // A missing name gives a null held in own, which becomes false here.
        if (v.ref == nullptr && v.own.is_null()) v.own = false;
        break;
      }
      case Expr::Kind::Or: {
        Val a = Eval(*e.args[0]);
        v = Truthy(a.get()) ? std::move(a) : Eval(*e.args[1]);
        break;
      }
      case Expr::Kind::Compare: v.own = Compare(e.op, Eval(*e.args[0]).get(), Eval(*e.args[1]).get()); break;
    }
    // Filters run after the node's own value is known, each one receiving the result of the one
    // before.
    for (const auto& f : e.filters) v = ApplyFilter(f, std::move(v));
    return v;
  }

  // "in" looks for a part of a text, an item of a list or a key of an object. Other pairs count as
  // not found, so "not in" is true for them. Equality is by JSON value: 1 equals 1.0, but not the
  // text "1".
  static bool Compare(const std::string& op, const Json& a, const Json& b) {
    if (op == "in" || op == "not in") {
      bool found = false;
      if (b.is_string() && a.is_string()) {
        found = b.get_ref<const std::string&>().find(a.get_ref<const std::string&>()) != std::string::npos;
      } else if (b.is_array()) {
        for (const auto& x : b) found = found || x == a;
      } else if (b.is_object() && a.is_string()) {
        found = b.contains(a.get<std::string>());
      }
      return op == "in" ? found : !found;
    }
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    // Ordering only between numbers or between texts; anything else is false, as in Django.
    bool comparable = (a.is_number() && b.is_number()) || (a.is_string() && b.is_string());
    if (!comparable) return false;
    if (op == "<") return a < b;
    if (op == ">") return b < a;
    if (op == "<=") return !(b < a);
    if (op == ">=") return !(a < b);
    return false;
  }

  std::string RenderSuper() {
    if (superStack_.empty()) return "";
    // The entry is copied because RenderBlockChain pushes onto superStack_, which may move its
    // elements.
    auto [chain, index] = superStack_.back();
    // The last definition in the chain has nothing above it, so block.super is empty there.
    if (index + 1 >= chain->size()) return "";
    std::string out;
    if (auto s = RenderBlockChain(*chain, index + 1, out); !s) blockSuperError_ = s.error();
    return out;
  }

  Val ApplyFilter(const Filter& f, Val v) {
    const Json& in = v.get();
    // The argument is evaluated before any filter is chosen; a filter without one works with null,
    // which reads as empty text.
    Json arg = f.arg ? Eval(*f.arg).get() : Json();
    Val out;
    const std::string& name = f.name;
    if (name == "safe") {
      v.safe = true;
      return v;
    }
    if (name == "escape" || name == "force_escape") {
      // The result is marked safe, so the variable tag does not escape it again; a value already
      // marked is left as it is.
      out.own = v.safe ? ToText(in) : EscapeHtml(ToText(in));
      out.safe = true;
      return out;
    }
    if (name == "default") {
      // Replaces everything that counts as false, so 0|default:"-" gives "-", whereas
      // default_if_none would keep the 0.
      if (Truthy(in)) return v;
      out.own = arg;
      return out;
    }
    if (name == "default_if_none") {
      if (!in.is_null()) return v;
      out.own = arg;
      return out;
    }
    if (name == "length") {
      // Texts are measured in characters and lists and objects in entries; anything else has
      // length 0.
      out.own = in.is_string() ? Utf8Length(in.get_ref<const std::string&>())
                               : (in.is_array() || in.is_object()) ? in.size() : 0;
      return out;
    }
    if (name == "upper" || name == "lower") {
      std::string s = ToText(in);
      for (auto& c : s) c = name == "upper" ? std::toupper(static_cast<unsigned char>(c))
                                            : std::tolower(static_cast<unsigned char>(c));
      out.own = s;
      out.safe = v.safe;
      return out;
    }
    if (name == "join") {
      std::string sep = ToText(arg), s;
      if (in.is_array()) {
        bool first = true;
        for (const auto& x : in) {
          // Items and separator are escaped one by one, then the whole is marked safe. ["a<", "b"]
          // joined with ", " gives "a&lt;, b"; on a value already marked safe both are inserted as
          // they are.
          if (!first) s += v.safe ? sep : EscapeHtml(sep);
          first = false;
          s += v.safe ? ToText(x) : EscapeHtml(ToText(x));
        }
      }
      out.own = s;
      out.safe = true;
      return out;
    }
    if (name == "add") {
      if (in.is_number_integer() && arg.is_number_integer()) {
        out.own = in.get<std::int64_t>() + arg.get<std::int64_t>();
      } else if (in.is_number() && arg.is_number()) {
        out.own = in.get<double>() + arg.get<double>();
      } else if (in.is_array() && arg.is_array()) {
        out.own = in;
        for (const auto& x : arg) out.own.push_back(x);
      } else {
        // Django tries numbers first: "3"|add:"4" is 7.
        char* e1 = nullptr;
        char* e2 = nullptr;
        std::string a = ToText(in), b = ToText(arg);
        long long x = std::strtoll(a.c_str(), &e1, 10), y = std::strtoll(b.c_str(), &e2, 10);
        // Both texts must be non-empty and read to their last character to count as numbers.
        // "3px"|add:"4" therefore gives "3px4", and an empty text plus "4" gives "4".
        if (!a.empty() && !b.empty() && *e1 == 0 && *e2 == 0) {
          out.own = x + y;
        } else {
          out.own = a + b;
        }
      }
      return out;
    }
    if (name == "slice" || name == "truncatechars") {
      long long from = 0, to = -1;
      // A separate flag tells whether an end was given, because -1 is itself a valid end.
      bool hasTo = false;
      if (name == "slice") {
        std::string spec = ToText(arg);
        size_t colon = spec.find(':');
        std::string a = colon == std::string::npos ? "" : spec.substr(0, colon);
        // Without a colon the whole argument is the end: slice:"2" keeps the first two.
        std::string b = colon == std::string::npos ? spec : spec.substr(colon + 1);
        if (!a.empty()) from = std::strtoll(a.c_str(), nullptr, 10);
        if (!b.empty()) {
          to = std::strtoll(b.c_str(), nullptr, 10);
          hasTo = true;
        }
      } else {
        to = arg.is_number() ? arg.get<long long>() : std::strtoll(ToText(arg).c_str(), nullptr, 10);
        hasTo = true;
      }
      // Negative positions count from the end and everything is kept within 0 to n. With n = 5, -2
      // becomes 3, -9 becomes 0 and 9 becomes 5, so "abcde"|slice:"1:-1" covers 1 to 4 and gives
      // "bcd".
      auto clamp = [](long long i, long long n) { return i < 0 ? std::max(0LL, n + i) : std::min(i, n); };
      if (in.is_array()) {
        long long n = static_cast<long long>(in.size());
        long long a = clamp(from, n), b = hasTo ? clamp(to, n) : n;
        out.own = Json::array();
        for (long long i = a; i < b; ++i) out.own.push_back(in[static_cast<size_t>(i)]);
        return out;
      }
      std::string s = ToText(in);
      long long n = static_cast<long long>(Utf8Length(s));
      if (name == "truncatechars") {
        // The ellipsis counts towards the limit: "abcdef"|truncatechars:4 keeps three characters
        // and gives "abc…". Texts that fit, and negative limits, leave the value unchanged.
        if (n <= to || to < 0) {
          out.own = s;
        } else {
          out.own = s.substr(0, Utf8Offset(s, to > 0 ? static_cast<size_t>(to - 1) : 0)) + "…";
        }
      } else {
        long long a = clamp(from, n), b = hasTo ? clamp(to, n) : n;
        // Positions are in characters and have to be turned into byte offsets before cutting.
        size_t start = Utf8Offset(s, static_cast<size_t>(a));
        out.own = b > a ? s.substr(start, Utf8Offset(s, static_cast<size_t>(b)) - start) : "";
      }
      out.safe = v.safe;
      return out;
    }
    if (name == "first" || name == "last") {
      // An empty list, or a value that is not a list, leaves null and prints nothing.
      if (in.is_array() && !in.empty()) out.own = name == "first" ? in.front() : in.back();
      return out;
    }
    if (name == "yesno") {
      std::string spec = ToText(arg).empty() ? "yes,no" : ToText(arg);
      size_t comma = spec.find(',');
      // With "on,off" a true value gives "on" and a false one "off". Without a comma a false value
      // gives an empty text.
      out.own = Truthy(in) ? spec.substr(0, comma) : comma == std::string::npos ? "" : spec.substr(comma + 1);
      return out;
    }
    if (name == "json") {
      // Safe inside <script>: no "</script>" or HTML-significant characters survive.
      std::string s = in.dump(-1, ' ', false, Json::error_handler_t::replace), safe;
      for (char c : s) {
        if (c == '<') safe += "\\u003c";
        else if (c == '>') safe += "\\u003e";
        else if (c == '&') safe += "\\u0026";
        else if (c == '\'') safe += "\\u0027";
        else safe += c;
      }
      out.own = safe;
      out.safe = true;
      return out;
    }
    // Reached by a name that is in the parser's list but has no branch above. Render then reports
    // an error instead of the page.
    unknownFilter_ = name;
    return v;
  }

 public:
  std::optional<std::string> unknownFilter_;

 private:
  const TemplateSet& set_;
  const Json& data_;
  std::vector<Frame> frames_;
  std::unordered_map<std::string, std::vector<const Node*>> blockChains_;
  // The blocks being rendered, innermost last, each as its chain and the position within it.
  std::vector<std::pair<const std::vector<const Node*>*, size_t>> superStack_;
  std::optional<sErr::SErr> blockSuperError_;
};

}  // namespace

TemplateSet::TemplateSet(Loader loader, bool cache) : loader_(std::move(loader)), cache_(cache) {}
TemplateSet::~TemplateSet() = default;

// Returns the parsed template from the cache or loads and parses it now. Syntax errors become an
// error naming the template and line; failures are not stored, so the next call tries again.
sErr::Result<std::shared_ptr<const Template>> TemplateSet::Get(const std::string& name) const {
  if (cache_) {
    std::lock_guard lock(mutex_);
    if (auto it = parsed_.find(name); it != parsed_.end()) return it->second;
  }
  // Loading and parsing run without the lock, so one slow template does not hold up the others.
  // Two threads may parse the same name at once; emplace keeps the first tree and each caller
  // still gets a valid one.
  auto source = loader_(name);
  if (!source) return sErr::Fail(sErr::NewFmt("template not found: {}", name));
  auto tpl = std::make_shared<Template>();
  tpl->name = name;
  try {
    Parser(LexTemplate(*source), *tpl).Run();
    int dupLine = 0;
    CollectBlocks(tpl->nodes, *tpl, dupLine);
    if (dupLine) throw SyntaxError(dupLine, "block defined twice");
  } catch (const SyntaxError& e) {
    return sErr::Fail(sErr::NewFmt("{} line {}: {}", name, e.line, e.what()));
  }
  if (cache_) {
    std::lock_guard lock(mutex_);
    parsed_.emplace(name, tpl);
  }
  return std::shared_ptr<const Template>(tpl);
}

// Parses this one template; the templates it extends or includes are not loaded.
sErr::Status TemplateSet::Check(const std::string& name) const {
  auto tpl = Get(name);
  if (!tpl) return sErr::Fail(tpl.error());
  return sErr::Ok();
}

sErr::Result<std::string> TemplateSet::Render(const std::string& name, const Json& data) const {
  auto tpl = Get(name);
  if (!tpl) return sErr::Fail(tpl.error());
  std::string out;
  // A new Renderer per call keeps frames and chains apart between concurrent pages. On failure the
  // text produced so far is dropped, so no half page is returned.
  Renderer renderer(*this, data);
  if (auto s = renderer.RenderTemplate(**tpl, out); !s) return sErr::Fail(s.error());
  if (renderer.unknownFilter_) return sErr::Fail(sErr::NewFmt("{}: unknown filter '{}'", name, *renderer.unknownFilter_));
  return out;
}

}  // namespace vorelink::appWeb::view
