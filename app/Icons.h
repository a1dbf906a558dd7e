// The application's pictures, drawn at run time so that no image files ship
// with it: the window icon, the connection state in the status bar and the
// banner at the top of the main window.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// A thermometer with signal arcs, at 16, 24, 32 and 48 pixels.
QIcon WindowIcon();

// 16 x 16: a green plug, and a grey plug with a small red cross. Drawn for
// the screen's pixel ratio (2 on a 200 % screen), so they stay sharp.
QPixmap ConnectedIcon(qreal pixelRatio = 1);
QPixmap NotConnectedIcon(qreal pixelRatio = 1);

// The product name and the thermometer mark on a calm gradient, drawn for
// `size` in the screen's pixel ratio (an empty size gives a null pixmap).
QPixmap BannerPixmap(const QSize& size, qreal pixelRatio = 1);
