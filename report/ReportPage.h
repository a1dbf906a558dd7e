// The configuration report drawn on a page: any paged device, a PDF writer
// or a printer. Qt Gui only, no widgets, so that the command-line tool draws
// it as the window does.
#pragma once

#include <QPageSize>

#include "report/ReportContent.h"
#include "report/ReportPdf.h"

class QPainter;
class QPagedPaintDevice;
class QRectF;

QPageSize PageSizeOf(Paper paper);

// Draws the report on `device` as one page. False when the device could
// not be painted on (a printer that failed to start).
[[nodiscard]] bool PaintReport(QPagedPaintDevice& device, const ConfigurationReport& report);

// The product banner (name and thermometer mark on a gradient) in `area`;
// the window's banner and the report's heading share it.
void DrawBanner(QPainter& painter, const QRectF& area);
// The thermometer mark alone, in the window icon's colours.
void DrawProductMark(QPainter& painter, const QRectF& box);
