#pragma once

#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QObject;
class QWidget;

// Every handler of the window is entered through one guard. The first exception that leaves
// a handler ends the program: it is reported once (number and description), every later
// handler is refused, input is blocked, and the process ends at once, so no outer handler
// resumes. The report and the end are injectable so tests see them without a modal box and
// without exiting; when the injected end returns, the outer handlers are abandoned too.
// GUI thread only.
class HandlerGuard
{
public:
    using Report = std::function<void(int number, const QString &description)>;
    using End = std::function<void()>;

    // Defaults: a message box, then std::_Exit.
    HandlerGuard(Report report = {}, End end = {});
    ~HandlerGuard();

    HandlerGuard(const HandlerGuard &) = delete;
    HandlerGuard &operator=(const HandlerGuard &) = delete;

    bool hasFailed() const { return m_hasFailed; }
    // The window the default report stands over when no window of the program is active, as
    // where no window manager hands out the focus. Not owned; may go before the guard.
    void setWindow(QWidget *window);

    template <class Handler> void enter(Handler &&handler)
    {
        if (m_hasFailed)
            return;
        const Nesting nesting(m_depth);
        try {
            handler();
        } catch (...) {
            if (!m_hasFailed)
                fail(std::current_exception());
            // Only reached when the end was injected: unwind the handlers this one runs in.
            if (m_depth > 1)
                throw Abandoned {};
        }
    }

    // Over the active modal window, else the active window, else the given one.
    static void showReport(int number, const QString &description, QWidget *window = nullptr);
    [[noreturn]] static void endProcess();

private:
    struct Abandoned
    {
    };
    struct Nesting
    {
        explicit Nesting(int &depth) : m_depth(depth) { ++m_depth; }
        ~Nesting() { --m_depth; }
        int &m_depth;
    };

    void fail(std::exception_ptr error);

    Report m_report;
    End m_end;
    bool m_hasFailed = false;
    int m_depth = 0;
    std::unique_ptr<QObject> m_inputBlocker;
    QPointer<QWidget> m_window;
};
