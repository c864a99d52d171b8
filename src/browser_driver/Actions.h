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
// Clicks the first node matching an XPath expression (DOM.performSearch), waiting for it.
Action ClickXPath(std::string xpath);

}  // namespace vorelink::browser_driver::act
