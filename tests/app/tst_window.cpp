// The window's controls, start state, flags, busy pointer and error report.

#include "FocusWalk.h"
#include "Rig.h"
#include "app/Boolean.h"
#include "app/BusyPointer.h"
#include "app/HandlerGuard.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fakes;

namespace {

// A null text marks a control with no text to compare, while an empty string demands that the
// control's text be empty. The rectangle is relative to the window, in pixels, as
// QWidget::geometry() reports it.
struct ControlRow
{
    const char *name;
    const char *kind;
    QRect pixels;
    const char *text;
};

// Twips of the design divided by 15.
const ControlRow Controls[] = {
    { "cmdLoad", "QPushButton", { 8, 8, 121, 25 }, "Load Map Document" },
    { "txbPath", "QLineEdit", { 136, 11, 369, 19 }, "" },
    { "Label4", "QLabel", { 8, 48, 65, 17 }, "Focus Map:" },
    { "cboMaps", "ComboBox", { 72, 48, 161, 21 }, "" },
    { "Landglass1", "fakes::FakeLandglass", { 240, 48, 265, 305 }, nullptr },
    { "Sheetwell1", "fakes::FakeSheetwell", { 8, 72, 225, 281 }, nullptr },
    { "cmdZoomPage", "QPushButton", { 8, 360, 97, 25 }, "Zoom to Page" },
    { "Label2", "QLabel", { 120, 360, 257, 17 }, "Right mouse button to pan page or data." },
    { "cmdFullExtent", "QPushButton", { 352, 360, 153, 25 }, "Zoom to Full Data Extent" },
    { "Label1", "QLabel", { 120, 376, 249, 17 }, "Left mouse button to zoom in on page or data." },
};

// The casts go by base class, so a derived class such as ComboBox is read through QComboBox. A
// widget that matches none gives a null string. The rows for the two views never get here, since
// their text is null.
QString textOf(QWidget *widget)
{
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->currentText();
    return {};
}

} // namespace

TEST(Window, EveryControlAtItsPlaceWithItsKindAndText)
{
    Rig rig;
    // A child counts as visible only once its window is shown, so this has to come before the
    // isVisible() check below.
    rig.form->show();
    for (const ControlRow &row : Controls) {
        SCOPED_TRACE(row.name);
        QWidget *control = rig.control(row.name);
        // A missing control ends the whole test here, because the lines after it dereference the
        // pointer.
        ASSERT_NE(control, nullptr);
        // The meta-object gives the name of the most derived class declared with Q_OBJECT,
        // namespace included, which is why the table spells out "fakes::FakeLandglass".
        EXPECT_STREQ(control->metaObject()->className(), row.kind);
        EXPECT_EQ(control->geometry(), row.pixels);
        EXPECT_TRUE(control->isVisible());
        // The path box is the one control expected to be disabled; for each other name the
        // comparison yields true.
        EXPECT_EQ(control->isEnabled(), QLatin1String(row.name) != QLatin1String("txbPath"));
        if (row.text) {
            EXPECT_EQ(textOf(control), QString::fromUtf8(row.text));
        }
    }
}

TEST(Window, CaptionClientAreaAndNothingMovesOnResize)
{
    Rig rig;
    EXPECT_EQ(rig.form->windowTitle(),
        QStringLiteral("Update Landglass's Map with Sheetwell's Focus Map "));
    rig.form->show();
    EXPECT_EQ(rig.form->size(), QSize(515, 402));
    // With no layout installed, nothing in Qt repositions the children when the window changes
    // size. The resizes below then go both under and over the designed 515 by 402, so anchoring in
    // either direction would show up.
    EXPECT_EQ(rig.form->layout(), nullptr);

    rig.form->resize(300, 200);
    // Lets posted events run between the two sizes, so a move that is put off until the event loop
    // turns would still be caught.
    QApplication::processEvents();
    rig.form->resize(900, 700);
    QApplication::processEvents();
    for (const ControlRow &row : Controls)
        EXPECT_EQ(rig.control(row.name)->geometry(), row.pixels) << row.name;
}

TEST(Window, StartStateAndLoad)
{
    Rig rig;
    // The log at this point holds what building the window did to the views: a single property
    // set, and no drawing or copying.
    EXPECT_EQ(rig.script.log, QStringList { "Landglass1.ShowScrollbars=false" });
    EXPECT_EQ(rig.push().word(), 0);
    EXPECT_EQ(rig.copy().word(), 0);
    EXPECT_FALSE(rig.landglass->showsScrollbars);
    EXPECT_EQ(rig.cboMaps()->count(), 0);
    EXPECT_EQ(rig.cboMaps()->text(), QString());
    EXPECT_TRUE(rig.cboMaps()->isEditable());
    // The list is editable, and with NoInsert typing a name and pressing Enter does not add it as
    // an entry.
    EXPECT_EQ(rig.cboMaps()->insertPolicy(), QComboBox::NoInsert);
    EXPECT_EQ(rig.txbPath()->text(), QString());

    // The first draws of either view write nothing back and copy nothing.
    rig.script.clear();
    // Each draw turns both pointers to 11 (hourglass) and back to 0 (default), Sheetwell1 first
    // each time. Two draws therefore give the eight entries below, and a write-back or a copy
    // would appear as an extra entry among them.
    rig.landglass->draw();
    rig.sheetwell->draw();
    EXPECT_EQ(rig.script.log,
        (QStringList { "Sheetwell1.MousePointer=11", "Landglass1.MousePointer=11",
            "Sheetwell1.MousePointer=0", "Landglass1.MousePointer=0", "Sheetwell1.MousePointer=11",
            "Landglass1.MousePointer=11", "Sheetwell1.MousePointer=0",
            "Landglass1.MousePointer=0" }));
}

namespace {

// The bounding box, in device pixels, of the pixels darker than the threshold: text ink.
QRect darkPixels(const QImage &image, int threshold)
{
    // Starts as a null rectangle, and uniting that with the first dark pixel gives just that
    // pixel. An image without ink thus returns an empty box, which callers must rule out before
    // they read its edges.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < threshold)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

} // namespace

TEST(Window, EveryTextFitsItsControlAtTheApplicationsFont)
{
    Rig rig;
    rig.form->show();
    // Waits until the window is really on screen, so the controls are polished and laid out for
    // this platform before their pictures are taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.form.get()));
    // The platform's family, for the whole application: no control has a font of its own.
    for (QWidget *control : rig.form->findChildren<QWidget *>())
        EXPECT_FALSE(control->testAttribute(Qt::WA_SetFont)) << control->objectName().toStdString();

    // A button's text lies inside its frame, with room to spare on either side: text that is
    // cut reaches the frame.
    for (const char *name : { "cmdLoad", "cmdZoomPage", "cmdFullExtent" }) {
        SCOPED_TRACE(name);
        QWidget *button = rig.control(name);
        const QImage image = button->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        // Three logical pixels turned into device pixels, since the grabbed image is in device
        // pixels: 3 at a ratio of 1, 4 at 1.5 and 6 at 2.
        const int frame = int(3 * ratio);
        const QRect ink = darkPixels(image, 110);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_GE(ink.left(), frame) << ink.left();
        // QRect::right() is the last column inside the box, not the one after it. For cmdLoad, 121
        // wide at a ratio of 1, the ink may reach column 117 at most.
        EXPECT_LT(ink.right(), image.width() - frame) << ink.right() << " of " << image.width();
        EXPECT_GE(ink.top(), frame);
        EXPECT_LT(ink.bottom(), image.height() - frame);
    }

    // A label's text ends before the control that covers the label's right end (the list for
    // "Focus Map:", the button for the hints), and within its height.
    const struct
    {
        const char *label;
        const char *cover;
    } labels[]
        = { { "Label4", "cboMaps" }, { "Label2", "cmdFullExtent" }, { "Label1", "cmdFullExtent" } };
    for (const auto &row : labels) {
        SCOPED_TRACE(row.label);
        QWidget *label = rig.control(row.label);
        const QImage image = label->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QRect ink = darkPixels(image, 128);
        ASSERT_FALSE(ink.isEmpty());
        // grab() paints the label alone, without the control lying over it, so the visible width
        // has to come from the two geometries. Label4 starts at 8 and cboMaps at 72, which leaves
        // 64 pixels; at a ratio of 1 the ink must end before column 63.
        const int uncovered = rig.control(row.cover)->geometry().left() - label->geometry().left();
        EXPECT_LT(ink.right(), (uncovered - 1) * ratio) << ink.right() << " of " << uncovered;
        EXPECT_LT(ink.bottom(), image.height() - 1);
        // Not all the way down in size: the hints stay readable.
        EXPECT_GE(ink.height(), 7 * ratio);
    }
}

// In a dialog, Qt makes push buttons auto-default unless told otherwise, and Enter would then
// click one of them. Both properties are checked for each button, and afterwards the keys
// themselves are tried.
TEST(Window, NoButtonIsDefaultOrCancel)
{
    Rig rig;
    for (const char *name : { "cmdLoad", "cmdZoomPage", "cmdFullExtent" }) {
        auto *button = rig.control<QPushButton>(name);
        EXPECT_FALSE(button->isDefault()) << name;
        EXPECT_FALSE(button->autoDefault()) << name;
    }
    // Enter and Escape on the window mean nothing: no handler runs.
    rig.form->show();
    rig.script.clear();
    QTest::keyClick(rig.form.get(), Qt::Key_Return);
    QTest::keyClick(rig.form.get(), Qt::Key_Escape);
    EXPECT_TRUE(rig.script.log.isEmpty());
    EXPECT_TRUE(rig.form->isVisible());
}

TEST(Window, FocusCyclesThroughViewsAndButtonsOnly)
{
    Rig rig;
    rig.form->show();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // window must be activated, and the activation waited for, before any focus is read.
    QApplication::setActiveWindow(rig.form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.form.get()));
    EXPECT_EQ(QApplication::focusWidget(), rig.sheetwell);

    // Six steps end on Sheetwell1, where the focus began, which proves that the cycle is closed.
    // The disabled txbPath and the labels do not turn up in it.
    const QStringList visited = tabOrder(6);
    EXPECT_EQ(visited,
        (QStringList {
            "Landglass1", "cmdFullExtent", "cmdLoad", "cboMaps", "cmdZoomPage", "Sheetwell1" }));
}

// Qt keeps child widgets in stacking order, the last one on top, so a widget's index in children()
// serves as its height in the stack.
TEST(Window, LabelsLieBeneathEveryOtherControl)
{
    Rig rig;
    const QObjectList stack = rig.form->children();
    // Both start values lie outside the list, so the first label and the first other control found
    // replace them.
    qsizetype highestLabel = -1;
    qsizetype lowestOther = stack.size();
    for (qsizetype i = 0; i < stack.size(); ++i) {
        // Objects that are not widgets have no place in the stack, and unnamed widgets are not
        // among the window's own controls.
        if (!stack[i]->isWidgetType() || stack[i]->objectName().isEmpty())
            continue;
        if (qobject_cast<QLabel *>(stack[i]))
            highestLabel = std::max(highestLabel, i);
        else
            lowestOther = std::min(lowestOther, i);
    }
    EXPECT_LT(highestLabel, lowestOther);
    // Where Label2 and Label1 reach under cmdFullExtent, the button is on top.
    rig.form->show();
    // Both points lie where a label and the button overlap. Label2 covers x 120 to 376 and y 360
    // to 376, Label1 covers x 120 to 368 and y 376 to 392, and cmdFullExtent begins at 352, 360
    // and is 25 high.
    EXPECT_EQ(rig.form->childAt(360, 365), rig.control("cmdFullExtent"));
    EXPECT_EQ(rig.form->childAt(360, 380), rig.control("cmdFullExtent"));
}

TEST(Flags, SixteenBitBooleanWords)
{
    EXPECT_EQ(Boolean(true).word(), -1);
    EXPECT_EQ(Boolean(false).word(), 0);
    EXPECT_EQ(Boolean().word(), 0);
    // Truth is any bit set, not equality with -1; the samples include the largest and the smallest
    // 16-bit value.
    for (qint16 word : { qint16(1), qint16(-1), qint16(2), qint16(0x7fff), qint16(-32768) })
        EXPECT_TRUE(bool(Boolean::fromWord(word))) << word;
    EXPECT_FALSE(bool(Boolean::fromWord(0)));

    // The window tests its flags the same way: a word of 1 counts as a pending write-back.
    Rig rig;
    // The draw must find the flag set, carry out the write-back seen as Start.Redraw, and clear
    // the flag to 0. The clicks further down then set it anew.
    rig.push() = Boolean::fromWord(1);
    rig.script.clear();
    rig.landglass->draw();
    EXPECT_TRUE(rig.script.log.contains("Start.Redraw"));
    EXPECT_EQ(rig.push().word(), 0);
    // Setting a flag that is already true leaves it all bits set.
    rig.click("cmdFullExtent");
    rig.click("cmdFullExtent");
    EXPECT_EQ(rig.push().word(), -1);
}

TEST(BusyPointer, BothViewsPageLayoutFirst)
{
    Rig rig;
    rig.script.clear();
    // The page layout's pointer changes before the map view's, both when the hourglass goes on and
    // when it comes off.
    setViewPointers(*rig.sheetwell, *rig.landglass, MousePointer::Hourglass);
    setViewPointers(*rig.sheetwell, *rig.landglass, MousePointer::Default);
    EXPECT_EQ(rig.script.log,
        (QStringList { "Sheetwell1.MousePointer=11", "Landglass1.MousePointer=11",
            "Sheetwell1.MousePointer=0", "Landglass1.MousePointer=0" }));
}

TEST(ErrorReport, OneReportThenNoHandlerAndNoInput)
{
    Rig rig;
    rig.form->show();
    rig.script.clear();
    rig.script.failOn("Sheetwell1.ZoomToPage");
    rig.click("cmdZoomPage");
    EXPECT_EQ(rig.reports, QStringList { "1006 Scripted failure of Sheetwell1.ZoomToPage" });
    EXPECT_EQ(rig.ends, 1);

    // Later events and input reach no handler.
    rig.script.clear();
    rig.landglass->draw();
    rig.sheetwell->draw();
    // Raises the event straight from the fake view, so it would reach a connected handler without
    // depending on where a real mouse is.
    emit rig.landglass->MouseDown(1, 0, 5, 5, 0, 0);
    QTest::mouseClick(rig.control("cmdFullExtent"), Qt::LeftButton);
    QTest::keyClick(rig.control("cmdLoad"), Qt::Key_Space);
    EXPECT_TRUE(rig.script.log.isEmpty()) << rig.script.log.join('\n').toStdString();
    EXPECT_EQ(rig.reports.size(), 1);
    // A click on cmdFullExtent normally sets this flag to -1, so 0 confirms that its handler did
    // not run.
    EXPECT_EQ(rig.push().word(), 0);
}

TEST(ErrorReport, NestedFailureLeavesEveryHandlerItRunsIn)
{
    // The Click raised inside ListMaps fails: ListMaps takes no further step.
    Rig rig;
    auto a = rig.map("A", "A");
    auto b = rig.map("B", "B");
    rig.script.failOn("Page.FocusMap=");
    // Two frames are needed to tell stopping from going on. Adding "A" raises the Click, whose
    // focus map assignment fails; had the listing continued, there would be a second entry and a
    // second Elements.Next. The failure passes through nested handlers, yet gives one report and
    // one end.
    rig.sheetwell->replaceLayout({ rig.frame("fa", a), rig.frame("fb", b) }, a);
    EXPECT_EQ(rig.reports.size(), 1);
    EXPECT_EQ(rig.ends, 1);
    EXPECT_EQ(rig.entries(), QStringList { "A" });
    EXPECT_EQ(rig.script.log.last(), "END");
    EXPECT_EQ(rig.script.log.filter("Elements.Next").size(), 1);
    // Nothing is undone: the flag set before stays set.
    EXPECT_TRUE(bool(rig.copy()));
}

TEST(ErrorReport, OtherExceptionsAreReportedToo)
{
    QStringList reports;
    int ends = 0;
    HandlerGuard guard(
        [&](int number, const QString &text) { reports << QString::number(number) + ' ' + text; },
        [&] { ++ends; });
    // An exception that is not a RuntimeError is reported under number 51, with its what() as the
    // text.
    guard.enter([] { throw std::runtime_error("disk on fire"); });
    EXPECT_EQ(reports, QStringList { "51 disk on fire" });
    // Once the guard has failed, a further enter() lets no exception out and does not end the
    // program a second time.
    guard.enter([] { throw std::bad_alloc(); });
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(guard.hasFailed());
}

TEST(ErrorReport, DefaultReportIsAMessageBoxWithNumberAndDescription)
{
    QString shown;
    // showReport blocks in the message box's own event loop, so the timer has to be set
    // beforehand; it fires inside that loop, reads the text and closes the box. Without the click
    // the test would hang.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    HandlerGuard::showReport(13, QStringLiteral("Type mismatch"));
    EXPECT_TRUE(shown.contains("13")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Type mismatch")) << shown.toStdString();
}

TEST(Objects, TakingAndUsingObjectsFailAsThePlatformDoes)
{
    // The choice of an entry whose element is not a map frame, or is gone.
    {
        Rig rig;
        // The element exists under the chosen name but is no map frame, so the handler stops at
        // the type check, before it asks for the view.
        rig.sheetwell->elements->elements = { rig.element("legend", "A") };
        rig.cboMaps()->insertEntry("A", 0);
        rig.cboMaps()->setSelectedIndex(0);
        EXPECT_EQ(rig.reports, QStringList { "13 Type mismatch" });
        EXPECT_FALSE(rig.script.log.contains("Sheetwell1.View"));
    }
    {
        Rig rig;
        // With no element of that name the type check passes, as none may be taken as any type.
        // The error comes only when the missing object is used, which is after the view was
        // fetched, hence 91 rather than 13.
        rig.sheetwell->elements->elements.clear();
        rig.cboMaps()->insertEntry("A", 0);
        rig.cboMaps()->setSelectedIndex(0);
        EXPECT_EQ(rig.reports, QStringList { "91 Object variable or With block variable not set" });
        // The view is fetched; the focus map is not changed.
        EXPECT_EQ(rig.script.since("Sheetwell1.ElementByName"),
            (QStringList { "Sheetwell1.ElementByName(A)", "Sheetwell1.View", "REPORT 91", "END" }));
    }
    // A focus map that cannot be taken as a view.
    {
        Rig rig;
        // This map offers no view interface, so the switch handler fails while taking it, before
        // anything is redrawn.
        rig.sheetwell->page->focusMap = std::make_shared<PlainMap>();
        rig.script.clear();
        emit rig.sheetwell->FocusMapSwitched();
        EXPECT_EQ(rig.reports, QStringList { "13 Type mismatch" });
        EXPECT_FALSE(rig.script.log.contains("Landglass1.Redraw"));
    }
}
