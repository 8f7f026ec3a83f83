#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvada {

// What the export is doing, on one line of standard error rewritten in place, shown only once
// the run has taken a second and only when standard error is a terminal. Every message for
// standard error goes through it, so that none lands in the middle of the line. Owned by
// main; step and count may be called from any thread.
class StatusLine
{
public:
    StatusLine();
    ~StatusLine(); // takes the line away
    StatusLine(const StatusLine &) = delete;
    StatusLine &operator=(const StatusLine &) = delete;

    // A new step ("reading a.gvd"); its count starts empty.
    void step(const QString &what);
    // done of total parts of the step.
    void count(int done, int total);
    // A whole line of its own, written at once whether or not the status shows.
    void message(const QString &line);

private:
    void run();
    void showLocked(); // m_mutex held
    void clearLocked();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_isStopping = false;
    QString m_step;
    int m_done = 0;
    int m_total = 0;
    QString m_shownText; // the status now on the terminal
    int m_shownLength = 0;
    const std::chrono::steady_clock::time_point m_start;
    std::thread m_thread; // only while standard error is a terminal
};

} // namespace orvada
