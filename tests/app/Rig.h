/*
 * Builds the window on fakes: the constructor fills a set of factories, hands them to the window,
 * and keeps raw pointers to the fakes made, so a test can set their answers and fire their events.
 * Window and fakes share one log, in which reports and the program's end are noted too, so the
 * order of steps across them can be compared. The window is the last member and is destroyed
 * first, while the log and the pointers are still there.
 */
#pragma once

// A window on scripted fakes, with its error report and end recorded instead of shown (or,
// for a child process that shows the real report and ends, left as the program has them).

#include "Fakes.h"
#include "app/ComboBox.h"
#include "app/form1.h"

#include <QLineEdit>
#include <QPushButton>

// Hands out the two flags by reference, so a test can set one as well as read it.
struct Form1TestAccess
{
    static Boolean &push(Form1 &form) { return form.bPushExtentToFocusMap; }
    static Boolean &copy(Form1 &form) { return form.bCopyMapAfterLayoutDraw; }
};

namespace fakes {

class Rig
{
public:
    enum class Report { Recorded, Real };

    explicit Rig(Report report = Report::Recorded)
    {
        Form1Parts parts;
        parts.newSheetwell
            = [this](QWidget *parent) { return sheetwell = new FakeSheetwell(script, parent); };
        parts.newLandglass
            = [this](QWidget *parent) { return landglass = new FakeLandglass(script, parent); };
        parts.newFileDialog = [this](QWidget *) {
            auto made = std::make_unique<FakeFileDialog>(script);
            // The window's side owns the dialog; this pointer is good only while that owner keeps
            // it.
            dialog = made.get();
            return made;
        };
        parts.newMessageBox
            = [this](QWidget *) { return std::make_unique<FakeMessageBox>(script); };
        // For Real neither hook is set, and the parts keep what they were built with.
        if (report == Report::Recorded) {
            parts.reportError = [this](int number, const QString &description) {
                reports << QStringLiteral("%1 %2").arg(number).arg(description);
                script.note(QStringLiteral("REPORT %1").arg(number));
            };
            // Returns to its caller, so the test can go on and look at the state a failure left.
            parts.endProgram = [this] {
                ++ends;
                script.note(QStringLiteral("END"));
            };
        }
        form = std::make_unique<Form1>(std::move(parts));
    }

    template <class T = QWidget> T *control(const char *name) const
    {
        return form->findChild<T *>(QString::fromLatin1(name));
    }
    ComboBox *cboMaps() const { return control<ComboBox>("cboMaps"); }
    QLineEdit *txbPath() const { return control<QLineEdit>("txbPath"); }
    void click(const char *name) { control<QPushButton>(name)->click(); }

    Boolean &push() { return Form1TestAccess::push(*form); }
    Boolean &copy() { return Form1TestAccess::copy(*form); }

    QStringList entries() const
    {
        QStringList list;
        for (int i = 0; i < cboMaps()->count(); ++i)
            list << cboMaps()->itemText(i);
        return list;
    }

    // The layers text carries the id, not the name, so a copy can be traced to its source even
    // when two maps share a name.
    std::shared_ptr<FakeMap> map(
        const QString &id, const QString &name, ExtentRect extent = { 0, 0, 10, 10 })
    {
        return std::make_shared<FakeMap>(
            script, id, name, extent, QStringLiteral("layers of ") + id);
    }
    std::shared_ptr<FakeFrame> frame(const QString &id, MapRef map, const QString &name = {})
    {
        return std::make_shared<FakeFrame>(script, id, std::move(map), name);
    }
    std::shared_ptr<FakeElement> element(const QString &id, const QString &name = {})
    {
        return std::make_shared<FakeElement>(script, id, name);
    }

    // Declared first: the fakes record into it until the window is gone.
    Script script;
    FakeSheetwell *sheetwell = nullptr;
    FakeLandglass *landglass = nullptr;
    FakeFileDialog *dialog = nullptr;
    QStringList reports;
    int ends = 0;
    std::unique_ptr<Form1> form;
};

} // namespace fakes
