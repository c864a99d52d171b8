#pragma once
// What the console's form controllers share: reading a posted value, the option lists of
// radio groups and selects, and answering a failure in the form the request asked for.

#include <string>

#include "appWeb/core/Ctx.h"
#include "model/Labels.h"
#include "sErr/SErr.h"

namespace vorelink::appWeb::controller::user {

// A posted value: the url-encoded or multipart form first, then a JSON body.
std::string PostValue(const Ctx& ctx, const std::string& key);

// Options in code order: [{"Code": 0, "Label": …}, …].
Json LabelsAsc(const model::LabelMap& map);

// Options highest code first, so that "是" comes before "否" in a radio group.
Json LabelsDesc(const model::LabelMap& map);

// A JSON failure for an API request, the error page for a page request.
void Fail(Ctx& ctx, const sErr::SErr& err);

}  // namespace vorelink::appWeb::controller::user
