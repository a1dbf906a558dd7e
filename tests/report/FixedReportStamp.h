// A report stamp that depends on neither the clock nor the machine, so a
// report's text can be expected exactly.
#pragma once

#include <string>

#include "report/ReportContent.h"

inline ReportStamp FixedReportStamp(const std::string& operatorName)
{
    ReportStamp stamp;
    stamp.utcSeconds = 1797336000; // 2026-12-15 12:00:00 UTC
    stamp.utcOffsetSeconds = 3600; // shown as 13:00:00 (UTC+01:00)
    stamp.station = "bench-7";
    stamp.operatorName = operatorName;
    stamp.toolVersion = "1.10";
    return stamp;
}
