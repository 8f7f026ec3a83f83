#pragma once

// Acting on a document load while it runs, as a user would: input sent to the window the page
// layout view lies in, the way the window system sends it, from the event loop that the load
// keeps turning.

#include "orvada/widgets/PageLayoutWidget.h"

#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <vector>

namespace testing_support {

// The place of a point of widget in its window.
inline QPoint inWindow(const QWidget &widget, QPoint at)
{
    return widget.mapTo(widget.window(), at);
}

inline void windowPress(QWidget &widget, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(widget.window()->windowHandle(), button, {}, inWindow(widget, at));
}

inline void windowRelease(QWidget &widget, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseRelease(widget.window()->windowHandle(), button, {}, inWindow(widget, at));
}

inline void windowMove(QWidget &widget, QPoint at)
{
    QTest::mouseMove(widget.window()->windowHandle(), inWindow(widget, at));
}

inline void windowClick(QWidget &widget, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(widget.window()->windowHandle(), button, {}, inWindow(widget, at));
}

// Steps run one a tick of the event loop, the first once the progress box of the page's load
// shows its Cancel button; by default a click on the button. Start it, then load.
class WhenCancelShows
{
public:
    using Step = std::function<void(orvada::PageLayoutWidget &page, QRect button)>;

    explicit WhenCancelShows(orvada::PageLayoutWidget &page, std::vector<Step> steps = {})
        : m_steps(std::move(steps))
    {
        if (m_steps.empty())
            m_steps.push_back(
                [](orvada::PageLayoutWidget &p, QRect b) { windowClick(p, b.center()); });
        QObject::connect(&m_ticker, &QTimer::timeout, [this, &page] {
            const QRect button = page.cancelButtonArea();
            if (button.isEmpty() || m_next >= m_steps.size())
                return;
            m_steps[m_next++](page, button);
        });
        m_ticker.start(20);
    }

    // Every step has run.
    bool isDone() const { return m_next == m_steps.size(); }

private:
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    QTimer m_ticker;
};

} // namespace testing_support
