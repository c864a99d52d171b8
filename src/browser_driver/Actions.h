#pragma once
// Small composable steps for ChromeDriver::Run. Each runs under the context Run gives it.
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_driver/ChromeDriver.h"

namespace vorelink::browser_driver::act {

Action WaitReady(std::string selector, QueryOptions opts = {});
Action WaitVisible(std::string selector, QueryOptions opts = {});
Action WaitNotVisible(std::string selector, QueryOptions opts = {});
Action WaitEnabled(std::string selector, QueryOptions opts = {});
Action Click(std::string selector, QueryOptions opts = {});
Action ScrollIntoView(std::string selector, QueryOptions opts = {});
Action Focus(std::string selector, QueryOptions opts = {});
Action SendKeys(std::string selector, std::string text, QueryOptions opts = {});
Action KeyEvent(std::string keys, KeyOptions opts = {});
Action SetUploadFiles(std::string selector, std::vector<std::string> files, QueryOptions opts = {});
Action Navigate(std::string url);
Action Evaluate(std::string expression, nlohmann::json* dest, EvalOptions opts = {});
Action Text(std::string selector, std::string* dest, QueryOptions opts = {});
Action Attribute(std::string selector, std::string name, std::string* dest, QueryOptions opts = {});
Action Value(std::string selector, std::string* dest, QueryOptions opts = {});
Action Nodes(std::string selector, std::vector<Node>* dest, QueryOptions opts = {});
Action Sleep(std::chrono::milliseconds d);
// Until no node matches the selector (a removed node counts as gone).
Action WaitNotPresent(std::string selector);
// An optional probe: when the selector meets `cond` within `within` (its own short
// time-out, inside the list's), runs `then`; otherwise does nothing. Only a failure of
// `then`, or the list's own context ending, fails the list.
Action IfShows(std::string selector, std::chrono::milliseconds within, Tasks then, WaitCond cond = WaitCond::Visible);
// Runs `fn` (logging, bookkeeping) as a step of the list.
Action Do(std::function<void()> fn);
// Mouse-clicks the index-th (0-based) match of the selector, waiting until it exists.
Action ClickNth(std::string selector, std::size_t index);
// Clicks the first node matching an XPath expression (DOM.performSearch), waiting for it.
Action ClickXPath(std::string xpath);

}  // namespace vorelink::browser_driver::act
