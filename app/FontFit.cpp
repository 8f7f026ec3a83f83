#include "FontFit.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <cmath>

namespace {

// Glyph edges fall on fractions of a pixel, and hinting moves them by up to one at either
// scale: what fits keeps a pixel to spare.
constexpr double Spare = 1.0;
// From the platform's size down in steps of this many points; below the smallest, texts stay
// cut rather than unreadable.
constexpr double Step = 0.25;
constexpr double Smallest = 5.0;

// Width of a line of text as drawn: its advance, or its ink where a glyph reaches further.
double textWidth(const QFontMetricsF &metrics, const QString &text)
{
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right());
}

// The right edge of the part of a label no other control covers: labels lie beneath them.
int uncoveredRight(const QWidget &label)
{
    int right = label.geometry().right() + 1;
    for (const QObject *child : label.parentWidget()->children()) {
        const auto *other = qobject_cast<const QWidget *>(child);
        if (!other || other == &label || qobject_cast<const QLabel *>(other) || other->isWindow())
            continue;
        const QRect r = other->geometry();
        if (r.intersects(label.geometry()) && r.left() > label.geometry().left())
            right = std::min(right, r.left());
    }
    return right;
}

bool buttonFits(const QPushButton &button, const QFont &font, const QFontMetricsF &metrics)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.fontMetrics = QFontMetrics(font, &button);
    // Without its text, so the style adds only its margins and no least width of its own.
    option.text.clear();
    const QSize text(int(std::ceil(textWidth(metrics, button.text()) + Spare)),
        int(std::ceil(metrics.height())));
    const QSize needed
        = button.style()->sizeFromContents(QStyle::CT_PushButton, &option, text, &button);
    return needed.width() <= button.width() && needed.height() <= button.height();
}

bool labelFits(const QLabel &label, const QFontMetricsF &metrics)
{
    const int width = uncoveredRight(label) - label.geometry().left();
    return textWidth(metrics, label.text()) + Spare <= width && metrics.height() <= label.height();
}

// A text field's line within its frame.
bool lineFits(const QWidget &field, const QFontMetricsF &metrics)
{
    const int frame = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &field);
    return metrics.ascent() + metrics.descent() <= field.height() - 2 * frame;
}

bool everyTextFits(const QWidget &window, const QFont &font)
{
    const QFontMetricsF metrics(font, &window);
    for (const QObject *child : window.children()) {
        if (const auto *button = qobject_cast<const QPushButton *>(child)) {
            if (!buttonFits(*button, font, metrics))
                return false;
        } else if (const auto *label = qobject_cast<const QLabel *>(child)) {
            if (!labelFits(*label, metrics))
                return false;
        } else if (qobject_cast<const QLineEdit *>(child)
            || qobject_cast<const QComboBox *>(child)) {
            if (!lineFits(*static_cast<const QWidget *>(child), metrics))
                return false;
        }
    }
    return true;
}

} // namespace

QFont fittingFont(const QWidget &window, const QFont &base)
{
    QFont font = base;
    const double start = base.pointSizeF() > 0 ? base.pointSizeF() : 9.0;
    for (double size = start; size >= Smallest; size -= Step) {
        font.setPointSizeF(size);
        if (everyTextFits(window, font))
            return font;
    }
    font.setPointSizeF(Smallest);
    return font;
}
