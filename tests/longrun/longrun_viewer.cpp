// Drives the viewer's real window over a cycle of documents for a long time, as a user would:
// loads them one after the other with the Load button (a document given with --cancel is
// loaded and cancelled from its progress box once a third of it is read), then zooms, pans,
// picks maps and presses the zoom buttons in both views with real mouse input for a while, and
// reports the process's resident memory over the run. Any run-time error report or refused
// document ends it with status 1. scripts/longrun.sh runs it, under LeakSanitizer and without.
//
//   longrun_viewer DOCUMENT... [--cancel DOCUMENT]... [--loads N] [--seconds S]
//
// The documents are loaded in the order given, again and again, until N loads (cancelled ones
// included) are done. Each figure is taken once the views have settled and what was let go
// of has been freed; the last names the document shown. N of 1 and S of 0 give the figure of
// a fresh process with the first document shown.

#include "app/ComboBox.h"
#include "orvada/base/MemoryRelease.h"
#include "orvada/document/MapDocument.h"
#include "tests/support/EngineWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <random>
#include <unistd.h>

using namespace orvada;

namespace {

// One load of the cycle.
struct Step
{
    QString path;
    bool cancelled = false;
};

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "longrun: %s\n", qPrintable(why));
    std::fflush(stderr);
    std::_Exit(1);
}

class Refused : public MessageBox
{
public:
    void show(const QString &text) override { fail(QStringLiteral("message box: ") + text); }
};

// The offscreen platform says on every gesture that it cannot grab the mouse; the widget's own
// grab still works.
QtMessageHandler defaultHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(QLatin1String("This plugin does not support")))
        defaultHandler(type, context, message);
}

// Where resident memory goes: the process's anonymous memory (the heap's resident part and the
// threads' stacks) and the C library's heap in use (blocks mapped apart included) and free
// (much of it given back, so not resident). A sanitizer's allocator has no such heap.
QString heapFigures()
{
    double anonymous = 0;
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            if (line.startsWith("Anonymous:"))
                anonymous = line.mid(10).trimmed().split(' ').value(0).toDouble() / 1024;
        }
    }
    QString figures = QStringLiteral("anonymous %1 MiB").arg(anonymous, 0, 'f', 1);
    const struct mallinfo2 heap = mallinfo2();
    if (heap.arena > 0)
        figures += QStringLiteral(", heap in use %1 MiB, free in the heap %2 MiB")
                       .arg(double(heap.uordblks + heap.hblkhd) / (1 << 20), 0, 'f', 1)
                       .arg(double(heap.fordblks) / (1 << 20), 0, 'f', 1);
    return figures;
}

// Resident memory of this process, in MiB.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1 << 20) : 0;
}

// Any message or error report ends the run at once.
void refuseAny(Form1Parts &parts)
{
    parts.newMessageBox = [](QWidget *) { return std::make_unique<Refused>(); };
    parts.reportError = [](int number, const QString &description) {
        fail(QStringLiteral("run-time error %1: %2").arg(number).arg(description));
    };
    parts.endProgram = [] { std::_Exit(1); };
}

class Run : public window_support::EngineWindow
{
public:
    Run() : EngineWindow(refuseAny)
    {
        // The view's own reader, watched: a load is cancelled once it is under way.
        page->setDocumentReader([this](const QString &path, const LoadProgress &progress,
                                    const std::atomic<bool> &cancelled) {
            const LoadProgress watched = [this, &progress](int done, int total) {
                readShare.store(total > 0 ? double(done) / total : 0);
                if (progress)
                    progress(done, total);
            };
            readShare.store(0);
            return readDocument(path, watched, &cancelled);
        });
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            fail(QStringLiteral("the window was never shown"));
        settle();
    }

    void settle()
    {
        if (!EngineWindow::settle(600000))
            fail(QStringLiteral("the views did not settle within ten minutes"));
    }

    void click(const char *button)
    {
        auto *b = form->findChild<QPushButton *>(QString::fromLatin1(button));
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }

    // The Load button with the step's document; a cancelled one is cancelled with a click on
    // its progress box's Cancel button, sent to the window as the window system sends it, once
    // a third of the read is done. Returns whether the load was cancelled.
    bool load(const Step &step)
    {
        dialog->chosen = step.path;
        // Not kept alive by this: the layout replaced must be free to go.
        const std::weak_ptr<PageLayout> before = page->pageLayout();
        bool clicked = false;
        QTimer ticker;
        if (step.cancelled) {
            QObject::connect(&ticker, &QTimer::timeout, page, [&] {
                const QRect button = page->cancelButtonArea();
                if (clicked || button.isEmpty() || readShare.load() < 0.3)
                    return;
                clicked = true;
                QWindow *window = form->windowHandle();
                const QPoint at = page->mapTo(form.get(), button.center());
                QTest::mousePress(window, Qt::LeftButton, {}, at);
                QTest::mouseRelease(window, Qt::LeftButton, {}, at);
            });
            ticker.start(5);
        }
        click("cmdLoad");
        // What the old layout and the read let go of is freed and given back on a thread of
        // its own: measured once that is done, as it would be a moment later anyway.
        waitForReleases();
        return clicked && before.lock() == page->pageLayout();
    }

    // A press, moves and a release: the view follows the mouse until the release, so the
    // moves and the release are queued before the press.
    void drag(QWidget *widget, Qt::MouseButton button, QPoint from, QPoint to)
    {
        EngineWindow::drag(widget, button, from, to);
        settle();
    }

    // An entry of the focus-map list picked from its drop-down list.
    void pickMap(int index)
    {
        auto *list = form->findChild<ComboBox *>(QStringLiteral("cboMaps"));
        if (list->count() == 0)
            return;
        list->showPopup();
        QAbstractItemView *items = list->view();
        if (!QTest::qWaitForWindowExposed(items->window()))
            fail(QStringLiteral("the drop-down list was never shown"));
        const QModelIndex entry = items->model()->index(index % list->count(), 0);
        QTest::mouseClick(items->viewport(), Qt::LeftButton, {}, items->visualRect(entry).center());
        settle();
    }

    // One thing a user might do next, chosen by the random number.
    void act(std::mt19937 &random)
    {
        auto point = [&](QWidget *w) {
            return QPoint(std::uniform_int_distribution<>(5, w->width() - 5)(random),
                std::uniform_int_distribution<>(5, w->height() - 5)(random));
        };
        // Back out before the page is magnified ten thousand times or the map a hundred
        // million times: a user pressing the zoom buttons, not digging for the limits, which
        // the view tests try.
        if (page->Extent().width() < pageWidth / 1e4) {
            click("cmdZoomPage");
            return;
        }
        if (view->Extent().width() < mapWidth / 1e8) {
            click("cmdFullExtent");
            return;
        }
        switch (std::uniform_int_distribution<>(0, 9)(random)) {
        case 0:
        case 1:
            drag(view, Qt::LeftButton, point(view), point(view));
            break;
        case 2:
        case 3:
            drag(view, Qt::RightButton, point(view), point(view));
            break;
        case 4:
            drag(page, Qt::LeftButton, point(page), point(page));
            break;
        case 5:
            drag(page, Qt::RightButton, point(page), point(page));
            break;
        case 6:
            click("cmdFullExtent");
            break;
        case 7:
            click("cmdZoomPage");
            break;
        default:
            pickMap(int(random() % 8));
            break;
        }
    }

    // What the views show at the start of the navigation.
    void takeStart()
    {
        pageWidth = page->Extent().width();
        mapWidth = view->Extent().width();
    }

    // Of the load under way, written by its reader's threads.
    std::atomic<double> readShare { 0 };
    double pageWidth = 0;
    double mapWidth = 0;
};

} // namespace

int main(int argc, char **argv)
{
    defaultHandler = qInstallMessageHandler(quietHandler);
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    const QString usage = QStringLiteral(
        "usage: longrun_viewer DOCUMENT... [--cancel DOCUMENT]... [--loads N] [--seconds S]");
    std::vector<Step> cycle;
    int loads = 100;
    int seconds = 180;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QLatin1String("--loads") && hasValue)
            loads = args[++i].toInt();
        else if (args[i] == QLatin1String("--seconds") && hasValue)
            seconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--cancel") && hasValue)
            cycle.push_back({ args[++i], true });
        else if (args[i].startsWith(QLatin1String("--")))
            fail(QStringLiteral("unknown option ") + args[i] + QStringLiteral("\n") + usage);
        else
            cycle.push_back({ args[i], false });
    }
    if (cycle.empty())
        fail(usage);
    if (loads < 1 || seconds < 0)
        fail(QStringLiteral("at least one load, and no negative time"));

    std::printf("longrun: resident memory at start %.1f MiB\n", residentMiB());
    QElapsedTimer clock;
    clock.start();
    std::vector<double> afterLoad;
    {
        Run run;
        int notCancelled = 0;
        QString shown = QStringLiteral("the start document");
        for (int i = 1; i <= loads; ++i) {
            const Step &step = cycle[std::size_t(i - 1) % cycle.size()];
            const bool cancelled = run.load(step);
            if (step.cancelled && !cancelled)
                ++notCancelled;
            if (!cancelled)
                shown = step.path;
            afterLoad.push_back(residentMiB());
            std::printf("longrun: load %d of %s%s done at %.0f s, resident %.1f MiB (%s)\n", i,
                qPrintable(QFileInfo(step.path).fileName()),
                step.cancelled ? (cancelled ? " (cancelled)" : " (ended before its cancel)") : "",
                clock.elapsed() / 1000.0, afterLoad.back(), qPrintable(heapFigures()));
            std::fflush(stdout);
        }
        if (notCancelled > 0)
            std::printf("longrun: %d loads to cancel ended before the click\n", notCancelled);
        // What scripts/longrun.sh compares with a fresh process showing the same document.
        std::printf("longrun: shown after the loads: %s, resident %.1f MiB\n", qPrintable(shown),
            afterLoad.back());

        run.takeStart();
        std::mt19937 random(2024);
        QElapsedTimer navigation;
        navigation.start();
        double low = residentMiB(), high = low;
        const double navigationStart = low;
        long long actions = 0;
        qint64 halfTime = -1;
        double halfResident = low;
        qint64 nextReport = 10000;
        while (navigation.elapsed() < seconds * 1000LL) {
            run.act(random);
            ++actions;
            const double now = residentMiB();
            low = std::min(low, now);
            high = std::max(high, now);
            if (halfTime < 0 && navigation.elapsed() >= seconds * 500LL) {
                halfTime = navigation.elapsed();
                halfResident = now;
            }
            if (navigation.elapsed() >= nextReport) {
                std::printf("longrun: navigating for %lld s, %lld actions, resident %.1f MiB\n",
                    static_cast<long long>(navigation.elapsed() / 1000), actions, now);
                std::fflush(stdout);
                nextReport += 10000;
            }
        }
        // Growth over the second half of each part, once caches and the allocator's arenas
        // have filled in the first.
        const std::size_t half = afterLoad.size() / 2;
        const double perLoad = afterLoad.size() >= 4
            ? (afterLoad.back() - afterLoad[half - 1]) / double(afterLoad.size() - half)
            : 0;
        std::printf("longrun: %d loads, resident after the first %.1f MiB, after load %zu %.1f "
                    "MiB, after the last %.1f MiB: %+.2f MiB a load over the second half\n",
            loads, afterLoad.front(), half, half ? afterLoad[half - 1] : 0.0, afterLoad.back(),
            perLoad);
        const double end = residentMiB();
        const double minutes = halfTime < 0 ? 0 : (navigation.elapsed() - halfTime) / 60000.0;
        std::printf("longrun: %d s of navigation, %lld actions, resident %.1f MiB at its start, "
                    "%.1f at half time, %.1f at its end (%.1f to %.1f): %+.1f MiB a minute over "
                    "the second half\n",
            seconds, actions, navigationStart, halfResident, end, low, high,
            minutes > 0 ? (end - halfResident) / minutes : 0.0);
    }
    std::printf("longrun: done in %.0f s\n", clock.elapsed() / 1000.0);
    return 0;
}
