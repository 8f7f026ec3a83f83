// The adapters of the window's platform controls, on real Qt widgets.

#include "app/ComboBox.h"
#include "app/QtFileDialog.h"
#include "app/QtMessageBox.h"
#include "components/RuntimeError.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// A combo box on a shown window, with a neighbour to move the focus to.
struct ComboRig
{
    // The window is shown and made active before the constructor ends, since keys sent to a window
    // go to its focused control and need an active window. The wait is checked with EXPECT,
    // because a fatal assertion returns from its function and cannot be used in a constructor.
    // Both controls are children of the window, which deletes them; the pointers do not own them.
    ComboRig()
    {
        window.resize(300, 100);
        combo = new ComboBox(&window);
        combo->setGeometry(10, 10, 160, 22);
        other = new QPushButton(QStringLiteral("other"), &window);
        other->setGeometry(10, 50, 80, 25);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QWidget window;
    ComboBox *combo;
    QPushButton *other;
};

// Inserts at positions 0, 1, 2 and so on, so the entries land in the given order when the box
// starts empty. In a box that already has entries they would go in front of those.
void fill(ComboBox &combo, const QStringList &entries)
{
    for (int i = 0; i < entries.size(); ++i)
        combo.insertEntry(entries[i], i);
}

// Input as the window system sends it: to the top-level window, which hands it to the focused
// control (a key) or the control under the pointer (a click).
void clickAt(QWidget &control, QPoint at)
{
    // The click goes to the native window, so the point is mapped from the control's coordinates
    // to the window's. The window must have been shown first, as it has no handle before that.
    QTest::mouseClick(
        control.window()->windowHandle(), Qt::LeftButton, {}, control.mapTo(control.window(), at));
}

void typeKeys(QWidget &window, const QString &text)
{
    // toLatin1() gives 0 for a character outside Latin-1, so the text must stay within that set.
    for (const QChar c : text)
        QTest::keyClick(window.windowHandle(), c.toLatin1());
}

} // namespace

TEST(ComboBox, ProgramSettingTheIndexRaisesClickEveryTimeInsideTheCall)
{
    ComboRig rig;
    fill(*rig.combo, { "A", "B" });
    QString seen;
    // The handler reads the text while the signal is being raised, so it also checks that the new
    // entry is already in the field by then. No events are processed between a call and its check,
    // so a Click that was only queued would be missing from the text.
    QObject::connect(rig.combo, &ComboBox::Click, [&] { seen += rig.combo->text() + ';'; });
    rig.combo->setSelectedIndex(1);
    EXPECT_EQ(seen, "B;");
    rig.combo->setSelectedIndex(1);
    EXPECT_EQ(seen, "B;B;");
    rig.combo->setSelectedIndex(0);
    EXPECT_EQ(seen, "B;B;A;");
}

TEST(ComboBox, NoClickOnClearingInsertingTypingEnterOrLeaving)
{
    ComboRig rig;
    // The spy is made before the list is filled, so that insertion is covered as well as the
    // typing, the two Enter keys, the focus change and the clearing.
    QSignalSpy clicks(rig.combo, &ComboBox::Click);
    fill(*rig.combo, { "Alpha", "Beta" });
    rig.combo->setFocus();
    QTest::keyClicks(rig.combo->lineEdit(), QStringLiteral("Beta"));
    QTest::keyClick(rig.combo->lineEdit(), Qt::Key_Return);
    QTest::keyClick(rig.combo->lineEdit(), Qt::Key_Enter);
    rig.other->setFocus();
    // Anything posted by the loss of focus is handled before the list is cleared, so a late Click
    // would still be counted.
    QApplication::processEvents();
    rig.combo->clearList();
    EXPECT_EQ(clicks.count(), 0);
    // Typed text is never added.
    EXPECT_EQ(rig.combo->count(), 0);
}

TEST(ComboBox, KeysFromTheKeyboardRaiseClickOnlyForAPick)
{
    // One case: the text typed over the selected entry (empty for no typing), the action that
    // follows, and the Click count and field text expected at the end. The count leaves out the
    // selection made while the case is set up.
    struct Row
    {
        const char *name;
        const char *typed;
        std::function<void(ComboRig &)> then;
        int clicks;
        const char *text;
    };
    // Builds an action that sends one key to the window rather than to the combo box, so that Tab
    // and the arrows take the route through the focused control. The key and modifiers are
    // captured by value, since the action runs after this call has returned.
    auto key = [](Qt::Key k, Qt::KeyboardModifiers m = {}) {
        return [k, m](ComboRig &rig) { QTest::keyClick(rig.window.windowHandle(), k, m); };
    };
    const Row rows[] = {
        { "another entry's text, Return", "Beta", key(Qt::Key_Return), 0, "Beta" },
        { "in other letter case, Return", "beta", key(Qt::Key_Return), 0, "beta" },
        { "keypad Enter", "Beta", key(Qt::Key_Enter, Qt::KeypadModifier), 0, "Beta" },
        { "Tab out", "Beta", key(Qt::Key_Tab), 0, "Beta" },
        { "click on another control", "Beta",
            [](ComboRig &rig) {
                clickAt(*rig.other, { 5, 5 });
            },
            0, "Beta" },
        // Completed in the field as it is typed, not picked.
        { "typing only", "Gam", [](ComboRig &) {}, 0, "Gamma" },
        // Picks: the arrow keys move the selection of the closed list, as the platform's does.
        { "arrow down", "", key(Qt::Key_Down), 1, "Beta" },
        { "arrow down twice", "",
            [&](ComboRig &rig) {
                key(Qt::Key_Down)(rig);
                key(Qt::Key_Down)(rig);
            },
            2, "Gamma" },
        { "arrow down, arrow up", "",
            [&](ComboRig &rig) {
                // Down goes from Alpha to Beta and Up back to Alpha: two picks, although the text
                // ends as it began.
                key(Qt::Key_Down)(rig);
                key(Qt::Key_Up)(rig);
            },
            2, "Alpha" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ComboRig rig;
        fill(*rig.combo, { "Alpha", "Beta", "Gamma" });
        // Selected before the spy is made, because setting the index from the program raises Click
        // too, and that one must not count. Starting at Alpha, one arrow down gives Beta and two
        // give Gamma.
        rig.combo->setSelectedIndex(0);
        QSignalSpy clicks(rig.combo, &ComboBox::Click);
        // Into the text field with the mouse, all of it selected, then typed over.
        clickAt(*rig.combo->lineEdit(), rig.combo->lineEdit()->rect().center());
        // In an editable combo box the focus may be reported by the box or by its inner field, so
        // either is accepted.
        ASSERT_TRUE(rig.combo->hasFocus() || rig.combo->lineEdit()->hasFocus());
        if (*row.typed) {
            // Ctrl+A selects the "Alpha" already in the field, so the first typed key replaces it.
            // Without it the typed letters would be inserted into that word.
            QTest::keyClick(rig.window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
            typeKeys(rig.window, QString::fromLatin1(row.typed));
        }
        row.then(rig);
        QApplication::processEvents();
        EXPECT_EQ(clicks.count(), row.clicks);
        EXPECT_EQ(rig.combo->text(), QString::fromLatin1(row.text));
        EXPECT_EQ(rig.combo->count(), 3);
    }
}

TEST(ComboBox, TheWheelOverTheClosedListIsAPick)
{
    ComboRig rig;
    fill(*rig.combo, { "Alpha", "Beta" });
    rig.combo->setSelectedIndex(0);
    QStringList picked;
    QObject::connect(rig.combo, &ComboBox::Click, [&] { picked << rig.combo->text(); });
    const QPointF at = rig.combo->rect().center();
    // An angle delta of -120 is one notch of a common wheel, turned down, which moves the
    // selection from entry 0 to entry 1. sendEvent() delivers it before returning, so the result
    // can be checked at once.
    QWheelEvent down(at, rig.combo->mapToGlobal(at), {}, { 0, -120 }, Qt::NoButton, {},
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(rig.combo, &down);
    EXPECT_EQ(picked, QStringList { "Beta" });
}

TEST(ComboBox, TypedTextIsNotAddedAndIsWhatTextReads)
{
    ComboRig rig;
    fill(*rig.combo, { "Alpha" });
    rig.combo->setFocus();
    QTest::keyClicks(rig.combo->lineEdit(), QStringLiteral("Zeta"));
    // By default an editable QComboBox adds unknown text to its list on Return. Here the count has
    // to stay at 1 while the field keeps "Zeta".
    QTest::keyClick(rig.combo->lineEdit(), Qt::Key_Return);
    rig.other->setFocus();
    EXPECT_EQ(rig.combo->count(), 1);
    EXPECT_EQ(rig.combo->text(), "Zeta");
}

TEST(ComboBox, UserPickFromTheListRaisesClick)
{
    ComboRig rig;
    fill(*rig.combo, { "A", "B", "C" });
    rig.combo->setSelectedIndex(2);
    QStringList picked;
    QObject::connect(rig.combo, &ComboBox::Click, [&] { picked << rig.combo->text(); });
    // The box starts at entry 2, so the first pick of entry 1 changes the selection and the second
    // does not. A Click tied only to a change of index would leave one "B" instead of two.
    for (int row : { 1, 1 }) {
        rig.combo->showPopup();
        QAbstractItemView *list = rig.combo->view();
        // The list opens in a window of its own, which has to be on screen before an entry's
        // rectangle is used for a click.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        const QRect item = list->visualRect(list->model()->index(row, 0));
        // visualRect() is in the coordinates of the viewport, so the click is sent there and not
        // to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        QApplication::processEvents();
    }
    // Every pick, also of the entry already selected.
    EXPECT_EQ(picked, (QStringList { "B", "B" }));
}

TEST(ComboBox, InsertingIntoAnEmptyListSelectsNothingAndClearingEmptiesTheText)
{
    ComboRig rig;
    rig.combo->insertEntry("A", 0);
    // A plain QComboBox makes the first entry put into an empty list the current one. This box has
    // to stay at -1, with no text, until something is selected.
    EXPECT_EQ(rig.combo->currentIndex(), -1);
    EXPECT_EQ(rig.combo->text(), QString());
    // B at 0 pushes A to 1; C then goes in at 2, which equals the count, so appending is a valid
    // position.
    rig.combo->insertEntry("B", 0);
    rig.combo->insertEntry("C", 2);
    EXPECT_EQ(rig.combo->itemText(0), "B");
    EXPECT_EQ(rig.combo->itemText(1), "A");
    EXPECT_EQ(rig.combo->itemText(2), "C");
    rig.combo->setSelectedIndex(1);
    EXPECT_EQ(rig.combo->text(), "A");
    rig.combo->clearList();
    EXPECT_EQ(rig.combo->count(), 0);
    EXPECT_EQ(rig.combo->text(), QString());
    // Duplicates are kept as separate entries.
    fill(*rig.combo, { "Twin", "Twin" });
    EXPECT_EQ(rig.combo->count(), 2);
}

TEST(ComboBox, PositionsOutsideTheListAreRefused)
{
    ComboRig rig;
    fill(*rig.combo, { "A" });
    // With one entry, insertion can take position 0 or 1 and selection only 0. Position 3 would
    // leave a gap, and -1 is refused as well, although Qt uses it for "no selection".
    EXPECT_THROW(rig.combo->insertEntry("B", 3), orvada::RuntimeError);
    EXPECT_THROW(rig.combo->setSelectedIndex(1), orvada::RuntimeError);
    EXPECT_THROW(rig.combo->setSelectedIndex(-1), orvada::RuntimeError);
}

TEST(FileDialog, FiltersInQtsForm)
{
    // The input is pairs of label and pattern divided by "|". A label that already shows its
    // pattern in brackets is kept as it is, not given a second one.
    EXPECT_EQ(
        toNameFilters("Map Documents (*.gvd)|*.gvd"), QStringList { "Map Documents (*.gvd)" });
    // Without brackets in the label the pattern is added, its semicolons turned into the spaces Qt
    // expects: "Maps" and "*.gvd;*.json" give "Maps (*.gvd *.json)".
    EXPECT_EQ(toNameFilters("Maps|*.gvd;*.json|All|*.*"),
        (QStringList { "Maps (*.gvd *.json)", "All (*.*)" }));
}

TEST(FileDialog, TitleFilterCancelAndTheLastFileKept)
{
    QTemporaryDir dir;
    const QString chosen = dir.filePath("roads.gvd");
    // Opening for writing creates the empty file, and the temporary QFile closes it when the
    // statement ends.
    QFile(chosen).open(QIODevice::WriteOnly);
    QWidget window;
    QtFileDialog dialog(&window);
    dialog.setDialogTitle("Browse Map Document");
    dialog.setFilter("Map Documents (*.gvd)|*.gvd");

    QString title;
    QStringList filters;
    // showOpen() does not return until the dialog closes, so the steps that drive it are queued
    // first and run from the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto *shown = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        title = shown->windowTitle();
        filters = shown->nameFilters();
        // "fileNameEdit" is the name of the field in Qt's own file dialog, which therefore has to
        // be the one shown.
        shown->findChild<QLineEdit *>("fileNameEdit")->setText(chosen);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(shown, "accept");
    });
    dialog.showOpen();
    EXPECT_EQ(title, "Browse Map Document");
    EXPECT_EQ(filters, QStringList { "Map Documents (*.gvd)" });
    EXPECT_EQ(dialog.fileName(), chosen);

    // The next opening preselects it; cancelling returns the empty text.
    QStringList preselected;
    QTimer::singleShot(0, [&] {
        auto *shown = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        preselected = shown->selectedFiles();
        shown->reject();
    });
    dialog.showOpen();
    EXPECT_EQ(preselected, QStringList { chosen });
    EXPECT_EQ(dialog.fileName(), QString());
}

TEST(FileDialog, APathTypedAndTakenWithEnterLeavesNoCompletionListOpen)
{
    // A folder with names the completion list offers as the path is typed.
    QTemporaryDir dir;
    // Three names with the same first letter, so that typing "r" after the folder leaves the
    // completion list something to offer.
    for (const char *name : { "roads.gvd", "rivers.gvd", "rails.gvd" })
        QFile(dir.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    const QString chosen = dir.filePath(QStringLiteral("roads.gvd"));
    QWidget window;
    window.resize(300, 200);
    window.show();
    QtFileDialog dialog(&window);
    dialog.setDialogTitle("Browse Map Document");
    dialog.setFilter("Map Documents (*.gvd)|*.gvd");

    bool completionShown = false;
    QTimer::singleShot(0, [&] {
        auto *shown = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        auto *name = shown->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setFocus();
        // Typed key by key into the dialog's window, a moment apart, as a user types.
        QTest::keyClick(shown->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        const QString folder = dir.path() + QLatin1Char('/');
        for (const QChar c : folder)
            QTest::keyClick(shown->windowHandle(), c.toLatin1(), {}, 5);
        QTest::keyClick(shown->windowHandle(), 'r', {}, 5);
        // The folder may be read in the background, so the list is waited for, up to three
        // seconds, before typing goes on. The result is checked after the dialog closes, to show
        // that there was a list to leave behind.
        completionShown = QTest::qWaitFor([] { return QApplication::activePopupWidget(); }, 3000);
        for (const QChar c : QStringLiteral("oads.gvd"))
            QTest::keyClick(shown->windowHandle(), c.toLatin1(), {}, 5);
        QTest::keyClick(shown->windowHandle(), Qt::Key_Return);
    });
    dialog.showOpen();
    EXPECT_TRUE(completionShown);
    EXPECT_EQ(dialog.fileName(), chosen);
    // The completion list went with the dialog, and nothing posted meanwhile brings it back.
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    bool delivered = false;
    // Posted events of equal priority are delivered in order, so once this call has run, those
    // posted before it have been handled too, and the check for a popup is then repeated.
    QMetaObject::invokeMethod(
        qApp, [&] { delivered = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered; }));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // activePopupWidget() reports only the popup Qt holds as active, so the top-level widgets are
    // also searched for one that is still visible.
    for (QWidget *top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible() && top->windowType() == Qt::Popup)
            << top->metaObject()->className();
}

TEST(FileDialog, TypingAtAnOpeningReplacesTheNamePreselected)
{
    QTemporaryDir dir;
    for (const char *name : { "roads.gvd", "rivers.gvd" })
        QFile(dir.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    QWidget window;
    window.resize(300, 200);
    window.show();
    QtFileDialog dialog(&window);
    dialog.setDialogTitle("Browse Map Document");
    dialog.setFilter("Map Documents (*.gvd)|*.gvd");

    // The first opening takes a whole path, each later one a name typed over the name the
    // dialog preselects (the last chosen), in the folder it opens in, as a user types.
    const QString typed[] = { dir.filePath("roads.gvd"), "rivers.gvd", "roads.gvd", "rivers.gvd" };
    for (const QString &text : typed) {
        SCOPED_TRACE(text.toStdString());
        QString preselected;
        QTimer::singleShot(0, [&] {
            auto *shown = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(shown, nullptr);
            auto *name = shown->findChild<QLineEdit *>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            // Keys go where the dialog's focus is, once it has it; nothing is clicked first.
            ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }));
            preselected = name->text();
            // Nothing is selected by the test here, unlike with Ctrl+A above. If the dialog did
            // not select the preselected name itself, the second round would give the two names
            // run together instead of "rivers.gvd".
            for (const QChar c : text)
                QTest::keyClick(shown->windowHandle(), c.toLatin1(), {}, 2);
            QTest::keyClick(shown->windowHandle(), Qt::Key_Return);
        });
        // Read before the opening, which replaces it. Over the four rounds the name expected in
        // the field is empty, then roads.gvd, rivers.gvd and roads.gvd.
        const QString last = dialog.fileName();
        dialog.showOpen();
        EXPECT_EQ(preselected.toStdString(),
            last.isEmpty() ? std::string() : QFileInfo(last).fileName().toStdString());
        // The first text is a whole path and the others bare names. Taking the file name and
        // joining it to the folder gives the full path expected in both cases.
        EXPECT_EQ(dialog.fileName().toStdString(),
            dir.filePath(QFileInfo(text).fileName()).toStdString());
    }
}

TEST(MessageBox, TextOkOnlyNoIconNoTitle)
{
    QWidget window;
    QtMessageBox box(&window);
    QString text, title;
    // Starts at a value the box must not have, so that NoIcon can only come from the message box
    // that was shown.
    QMessageBox::Icon icon = QMessageBox::Critical;
    QList<QAbstractButton *> buttons;
    QTimer::singleShot(0, [&] {
        auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        text = shown->text();
        title = shown->windowTitle();
        icon = shown->icon();
        buttons = shown->buttons();
        // Clicked last, since it closes the box and lets show() return. The button pointers copied
        // above are only counted afterwards, never followed.
        shown->button(QMessageBox::Ok)->click();
    });
    box.show("x.txt is not a valid Geovell document");
    EXPECT_EQ(text, "x.txt is not a valid Geovell document");
    EXPECT_EQ(title, QString());
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons.size(), 1);
}
