// The run-time error report as the program shows it: the real message box in a real window,
// answered with a real click or key, after which the process ends with a failure status. Each
// case runs in a child process (this test program started again with --report-child), since
// the end is the end of the process.

#include "Rig.h"
#include "app/ComboBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace fakes;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Where a control's centre lies in its top-level window, for input sent to that window.
QPoint centreInWindow(const QWidget &widget)
{
    return widget.mapTo(widget.window(), widget.rect().center());
}

// Once the report is on screen: tells what shows, sends input to the main window (which must
// reach no handler), then answers the report as the case says.
void answerWhenShown(Rig &rig, const QString &how)
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [&rig, how, poll] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        poll->stop();
        say(QStringLiteral("REPORT ") + box->text().simplified());
        say(QStringLiteral("POPUP ")
            + (QApplication::activePopupWidget() ? QStringLiteral("open")
                                                 : QStringLiteral("none")));

        const qsizetype before = rig.script.log.size();
        QTest::mouseClick(rig.form->windowHandle(), Qt::LeftButton, {},
            centreInWindow(*rig.control("cmdFullExtent")));
        QTest::keyClick(rig.form->windowHandle(), Qt::Key_Space);
        say(QStringLiteral("HANDLERS ") + rig.script.log.mid(before).join(u' '));

        QWindow *window = box->windowHandle();
        if (how == QLatin1String("click") || how == QLatin1String("popup")) {
            QTest::mouseClick(
                window, Qt::LeftButton, {}, centreInWindow(*box->button(QMessageBox::Ok)));
        } else {
            const Qt::Key key = how == QLatin1String("return") ? Qt::Key_Return
                : how == QLatin1String("space")                ? Qt::Key_Space
                                                               : Qt::Key_Escape;
            QTest::keyClick(window, key);
        }
        // Still here a while after the answer: it did not end the program.
        QTimer::singleShot(3000, [] {
            say(QStringLiteral("STILL RUNNING"));
            std::_Exit(EXIT_SUCCESS);
        });
    });
    poll->start(20);
}

} // namespace

// The child's side: a real window whose handler fails, with the program's own report and end.
// "unattended": the window as the window system shows it, neither activated nor answered from
// here; "Zoom to Page" fails once clicked, and the report waits for real input
// (tests/e2e/report_e2e.sh drives it on an X server).
int runReportChild(const QString &how)
{
    Rig rig(Rig::Report::Real);
    if (how == QLatin1String("unattended")) {
        rig.script.failOn(QStringLiteral("Sheetwell1.ZoomToPage"));
        rig.form->show();
        return QApplication::exec();
    }
    rig.form->show();
    QApplication::setActiveWindow(rig.form.get());
    if (!QTest::qWaitForWindowExposed(rig.form.get()))
        return 3;
    answerWhenShown(rig, how);
    if (how == QLatin1String("popup")) {
        // The list is open when a draw's handler fails.
        for (int i = 0; i < 3; ++i)
            rig.cboMaps()->insertEntry(QStringLiteral("Map %1").arg(i), i);
        rig.cboMaps()->showPopup();
        if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }))
            return 4;
        rig.script.failOn(QStringLiteral("Sheetwell1.MousePointer"));
        QTimer::singleShot(100, [&rig] { rig.sheetwell->draw(); });
    } else {
        rig.script.failOn(QStringLiteral("Sheetwell1.ZoomToPage"));
        QTimer::singleShot(0, [&rig] {
            QTest::mouseClick(rig.form->windowHandle(), Qt::LeftButton, {},
                centreInWindow(*rig.control("cmdZoomPage")));
        });
    }
    return QApplication::exec();
}

TEST(ErrorReport, TheRealReportIsAnsweredByMouseOrKeyAndTheProcessEndsWithFailure)
{
    struct Row
    {
        const char *how;
        const char *report;
    };
    const Row rows[] = {
        { "click", "Run-time error '1006': Scripted failure of Sheetwell1.ZoomToPage" },
        { "return", "Run-time error '1006': Scripted failure of Sheetwell1.ZoomToPage" },
        { "space", "Run-time error '1006': Scripted failure of Sheetwell1.ZoomToPage" },
        { "escape", "Run-time error '1006': Scripted failure of Sheetwell1.ZoomToPage" },
        // The combo box's list is open when the failure comes: it is closed, the report shows.
        { "popup", "Run-time error '1006': Scripted failure of Sheetwell1.MousePointer=11" },
    };
    // All at once: each waits for its own window.
    std::vector<std::unique_ptr<QProcess>> children;
    for (const Row &row : rows) {
        auto child = std::make_unique<QProcess>();
        child->start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--report-child"), QString::fromLatin1(row.how) });
        children.push_back(std::move(child));
    }
    for (size_t i = 0; i < children.size(); ++i) {
        QProcess &child = *children[i];
        SCOPED_TRACE(rows[i].how);
        const bool ended = child.waitForFinished(30000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        const std::string shown = (out + err).toStdString();
        ASSERT_TRUE(ended) << "the report was not answered or the program did not end\n" << shown;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << shown;
        EXPECT_EQ(child.exitCode(), EXIT_FAILURE) << shown;
        EXPECT_TRUE(out.contains(QStringLiteral("REPORT ") + QString::fromLatin1(rows[i].report)))
            << shown;
        EXPECT_TRUE(out.contains(QStringLiteral("POPUP none"))) << shown;
        // Input to the window while the report showed reached no handler.
        EXPECT_TRUE(out.contains(QStringLiteral("HANDLERS \n"))) << shown;
        EXPECT_FALSE(out.contains(QStringLiteral("STILL RUNNING"))) << shown;
    }
}
