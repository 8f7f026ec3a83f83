#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QPoint>
#include <QRect>

class QPainter;
class QWidget;

namespace orvada {

// The box a page layout view paints over its page while it reads a document: a line of text,
// a progress bar and a Cancel button. The button is drawn in the widget's style and answers a
// press and a release of the left button on it, nothing else: it looks pressed while the
// button is held over it, and once released there it says "Cancelling…" until the read has
// stopped. It answers only once it has been painted, where it was painted: a click cannot
// land on a button the user has not seen. Owned by the load it shows; GUI thread only.
class LoadProgressBox
{
    Q_DECLARE_TR_FUNCTIONS(LoadProgressBox)

public:
    // Paints the box in the middle of widget; done of total steps (total 0: not counted yet,
    // a block runs along the bar, placed by elapsedMs).
    void paint(QPainter &painter, const QWidget &widget, int done, int total, qint64 elapsedMs);

    // A mouse event of the widget's, at pos in its pixels. Returns true once, for the release
    // that cancels; whether anything of the box's look changed is in needsRepaint().
    bool mouseEvent(QEvent::Type type, Qt::MouseButton button, QPoint pos);

    bool needsRepaint() const { return m_needsRepaint; }
    bool isCancelling() const { return m_isCancelling; }
    // Where the Cancel button was last painted, in widget pixels; empty before the box shows.
    QRect buttonArea() const { return m_button; }

private:
    bool isPressedLook() const { return m_isHeld && m_isOver && !m_isCancelling; }

    QRect m_button;
    bool m_isHeld = false; // the left button went down on it and is not released yet
    bool m_isOver = false; // the pointer is over it while held
    bool m_isCancelling = false;
    bool m_needsRepaint = false;
};

} // namespace orvada
