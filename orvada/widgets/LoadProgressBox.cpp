/*
 * Draws a loading box with a Cancel button over a widget and turns mouse events into one cancel.
 * paint() has to come first: it stores the button's rectangle in m_button, which mouseEvent()
 * tests the pointer against. mouseEvent() changes the flags that the next paint() reads for the
 * button's text and look, and raises m_needsRepaint, which stays up until paint() clears it.
 */
#include "LoadProgressBox.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>

namespace orvada {

void LoadProgressBox::paint(
    QPainter &painter, const QWidget &widget, int done, int total, qint64 elapsedMs)
{
    const QString cancel = tr("Cancel");
    const QString cancelling = tr("Cancelling…");
    const QFontMetrics metrics = widget.fontMetrics();
    const int line = metrics.height();
    // Wide enough for either text, so that the button does not change size under the pointer.
    const int buttonWidth = std::max(72,
        std::max(metrics.horizontalAdvance(cancel), metrics.horizontalAdvance(cancelling)) + 24);
    const int buttonHeight = std::max(24, line + 10);
    const int boxWidth = std::max(buttonWidth + 20, std::min(widget.width() - 20, 240));
    // Must match the rectangles below. With a line of 16 the text starts at 8, the bar at 32 and
    // the button, 26 high, at 52; 10 more make 88. QRect::bottom() is the last row inside, so + 5
    // and + 9 leave gaps of 4 and 8.
    const int boxHeight = 8 + line + 4 + 4 + 12 + 8 + buttonHeight + 10;
    const QRect box(
        widget.rect().center() - QPoint(boxWidth / 2, boxHeight / 2), QSize(boxWidth, boxHeight));
    const QRect text(box.left() + 10, box.top() + 8, boxWidth - 20, line + 4);
    const QRect bar(box.left() + 10, text.bottom() + 5, boxWidth - 20, 12);
    // Centred under the bar, so that it lies straight below the middle of the view.
    m_button = QRect(
        box.left() + (boxWidth - buttonWidth) / 2, bar.bottom() + 9, buttonWidth, buttonHeight);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QColor(0x70, 0x74, 0x7a));
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawRoundedRect(box, 6, 6);
    painter.setPen(Qt::black);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, tr("Loading map document…"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xdd, 0xe1, 0xe6));
    painter.drawRect(bar);
    painter.setBrush(QColor(0x1e, 0x6f, 0xd9));
    if (total > 0) {
        // Multiplied before the integer division: 3 of 8 on a bar of 220 gives 660 / 8 = 82.
        painter.drawRect(QRect(
            bar.left(), bar.top(), bar.width() * std::min(done, total) / total, bar.height()));
    } else {
        // Nothing counted yet: a block runs along the bar.
        const int block = bar.width() / 4;
        // Starts a whole block left of the bar and moves a pixel every 4 ms: a bar of 220 with a
        // block of 55 repeats after 275 steps, or 1100 ms.
        const int at = int(elapsedMs / 4 % (bar.width() + block)) - block;
        painter.drawRect(QRect(bar.left() + at, bar.top(), block, bar.height()).intersected(bar));
    }
    painter.restore();

    QStyleOptionButton option;
    option.initFrom(&widget);
    option.rect = m_button;
    option.text = m_isCancelling ? cancelling : cancel;
    // The view's own focus and hover say nothing about the button.
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    if (m_isCancelling) {
        option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    option.state |= isPressedLook() ? QStyle::State_Sunken : QStyle::State_Raised;
    widget.style()->drawControl(QStyle::CE_PushButton, &option, &painter, &widget);
    m_needsRepaint = false;
}

bool LoadProgressBox::mouseEvent(QEvent::Type type, Qt::MouseButton button, QPoint pos)
{
    // Once cancelling, no event gets past here, so the flag is never taken back and true is
    // returned only once.
    if (m_isCancelling || m_button.isEmpty())
        return false;
    const bool wasPressedLook = isPressedLook();
    bool cancels = false;
    switch (type) {
    case QEvent::MouseButtonPress:
        if (button == Qt::LeftButton && m_button.contains(pos)) {
            m_isHeld = true;
            m_isOver = true;
        }
        break;
    case QEvent::MouseMove:
        if (m_isHeld)
            m_isOver = m_button.contains(pos);
        break;
    case QEvent::MouseButtonRelease:
        if (button == Qt::LeftButton && m_isHeld) {
            // As any push button: a release away from it takes the press back.
            cancels = m_button.contains(pos);
            m_isHeld = false;
            m_isOver = false;
            m_isCancelling = cancels;
        }
        break;
    default:
        break;
    }
    // A release on the button may follow a move outside it, with no pressed look before or after;
    // the text still changes, so cancels counts by itself.
    if (cancels || isPressedLook() != wasPressedLook)
        m_needsRepaint = true;
    return cancels;
}

} // namespace orvada
