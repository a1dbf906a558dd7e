// The configuration report as a PDF document, for callers without Qt (the
// command-line tool): the paper and the finished bytes.
#pragma once

#include <string>

#include "report/ReportContent.h"

enum class Paper { A4, Letter };

// The paper of the user's locale (LC_PAPER): US Letter where the locale
// uses it, A4 everywhere else.
Paper LocalePaper();
// Letter for a paper of about 216 x 279 mm, A4 for anything else.
Paper PaperFromMillimetres(int width, int height);

// The report as a whole PDF document in memory, so that it is written in
// one go and a failure leaves no half-written file. A process without a Qt
// application (the command-line tool) gets one on the offscreen platform
// for the time it takes, so no display is needed. Empty on failure.
[[nodiscard]] std::string ReportPdf(const ConfigurationReport& report, Paper paper);
