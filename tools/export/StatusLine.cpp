/*
 * Keeps a line of progress text on standard error up to date from a background thread. step and
 * count just store what is being done; run wakes at each Tick and draws from those fields, so
 * frequent calls cost no terminal output. One mutex guards the fields and the drawing, and the
 * destructor stops and joins the thread before it wipes the line.
 */
#include "StatusLine.h"

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orvada {

namespace {

    using namespace std::chrono_literals;

    // A run shorter than this shows no status at all.
    constexpr auto QuietTime = 1s;
    constexpr auto Tick = 250ms;

    void write(const QString &text)
    {
        std::fputs(text.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }

    int terminalColumns()
    {
        winsize size {};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
        return 80;
    }

} // namespace

StatusLine::StatusLine() : m_start(std::chrono::steady_clock::now())
{
    if (isatty(STDERR_FILENO))
        m_thread = std::thread(&StatusLine::run, this);
}

StatusLine::~StatusLine()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex, so that run cannot miss it between its test and its wait.
        m_isStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    clearLocked(); // no thread left to race
}

void StatusLine::step(const QString &what)
{
    const std::lock_guard lock(m_mutex);
    m_step = what;
    m_done = m_total = 0;
}

void StatusLine::count(int done, int total)
{
    const std::lock_guard lock(m_mutex);
    m_done = done;
    m_total = total;
}

void StatusLine::message(const QString &line)
{
    const std::lock_guard lock(m_mutex);
    clearLocked();
    write(line + QLatin1Char('\n'));
    // The status comes back on the next tick.
}

void StatusLine::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_isStopping) {
        // Releases the mutex while waiting, which lets step, count and message in. An early
        // wake-up does no harm, as showLocked skips unchanged text.
        m_wake.wait_for(lock, Tick);
        if (!m_isStopping && std::chrono::steady_clock::now() - m_start >= QuietTime)
            showLocked();
    }
}

void StatusLine::showLocked()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - m_start)
                             .count();
    QString text = QStringLiteral("orvada-export: ") + m_step;
    if (m_total > 0)
        text += QStringLiteral(" %1/%2").arg(m_done).arg(m_total);
    text += QStringLiteral(", %1 s").arg(seconds);
    // A line that wraps could not be rewritten in place.
    const int columns = std::max(20, terminalColumns() - 1);
    if (text.size() > columns)
        text = text.left(columns - 3) + QStringLiteral("...");
    if (text == m_shownText)
        return;
    // Blanks cover the rest of a longer predecessor: after 40 characters, a text of 32 gets 8
    // spaces.
    const int padding = std::max(0, m_shownLength - int(text.size()));
    write(QLatin1Char('\r') + text + QString(padding, QLatin1Char(' ')));
    m_shownLength = int(text.size());
    m_shownText = text;
}

void StatusLine::clearLocked()
{
    if (m_shownLength == 0)
        return;
    write(QLatin1Char('\r') + QString(m_shownLength, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_shownLength = 0;
    m_shownText.clear();
}

} // namespace orvada
