#pragma once
#include <string>

#include "sErr/SErr.h"

namespace vorelink::global {

// Fetches `url` with a plain GET (redirects followed, any status accepted) and returns the
// body as standard Base64 with padding. Failures: "获取图片失败: <reason>" when the request
// fails, "读取图片数据失败: <reason>" when the body breaks off.
sErr::Result<std::string> ImgUrlToBase64(const std::string& url);

std::string Base64Encode(std::string_view bytes);

}  // namespace vorelink::global
