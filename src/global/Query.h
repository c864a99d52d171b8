#pragma once
// Query strings and url-encoded forms, read and written the way Go's net/url does, so
// that the console, the cloud client and the form decoder agree on every byte.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorelink::global {

// The name=value pairs of a query or form body, in the order they came.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "+" is a blank, %XX a byte; nullopt for a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view text);
// Pairs separated by "&"; a pair without "=" has an empty value; a pair with a malformed
// escape is dropped on its own and the rest still count.
QueryPairs ParseQueryPairs(std::string_view text);
// Unreserved bytes stay, a blank becomes "+", everything else %XX (upper-case hex).
std::string QueryEscape(std::string_view text);

}  // namespace vorelink::global
