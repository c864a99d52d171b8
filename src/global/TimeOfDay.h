#pragma once
// Day times ("08:30:00" <-> seconds after midnight) and date parsing in local time.
#include <cstdint>
#include <string>
#include <string_view>

#include "sErr/SErr.h"

namespace vorelink::global {

// "hh:mm:ss" as seconds after midnight ("08:30:00" gives 30600); minutes and seconds need
// two digits, the hour may have one.
sErr::Result<std::int64_t> His2Seconds(std::string_view text);
// Seconds after midnight as "hh:mm:ss"; a day or more wraps (86400 gives "00:00:00").
std::string Seconds2His(std::int64_t seconds);

// Parses `text` with a layout written as the reference time 2006-01-02 15:04:05:
// "2006" year, "01"/"1" month, "02"/"2" day, "15" hour (one or two digits), "04"/"4" minute,
// "05"/"5" second; anything else must match literally. Returns Unix seconds, read in the
// program's local time (Asia/Shanghai, whatever the machine's zone).
sErr::Result<std::int64_t> Str2Time(std::string_view layout, std::string_view text);

}  // namespace vorelink::global
