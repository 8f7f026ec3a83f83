#pragma once

#include <QFont>

class QWidget;

// The font of the whole application: the family the platform gives, at the largest size (no
// larger than the platform's) at which the text of every control on the window fits that
// control, measured with the font's metrics on the window's screen: a button's text with the
// style's margins inside the button, a label's text within the part of the label that no
// control above it covers, a text field's line within its frame. The controls keep their
// places and sizes; only the size of the font gives way. GUI thread only.
QFont fittingFont(const QWidget &window, const QFont &base);
