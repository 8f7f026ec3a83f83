#pragma once

// Scripted fakes of the contracts for the window's tests. Every call is recorded, in order,
// in one Script; a chosen call can be made to fail, and hooks run after chosen calls (to
// raise events nested inside them, as a component may).

#include "app/FileDialog.h"
#include "app/MessageBox.h"
#include "components/DisplayTransformation.h"
#include "components/ElementContainer.h"
#include "components/Landglass.h"
#include "components/Map.h"
#include "components/MapFrame.h"
#include "components/ObjectCopier.h"
#include "components/ScreenDisplay.h"
#include "components/Sheetwell.h"
#include "components/View.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace fakes {

using namespace orvada;

QString text(ExtentRect r);

// The one record of calls, failures and hooks that every fake of a test shares.
class Script
{
public:
    Script();
    ~Script();

    // Records a call; throws when it is the chosen failure; then runs its hook, if any.
    void call(const QString &entry);
    void note(const QString &entry) { log << entry; }

    // The occurrence-th call whose entry starts with prefix fails with error 1000+.
    void failOn(const QString &prefix, int occurrence = 1);
    void on(const QString &entry, std::function<void()> hook) { m_hooks[entry] = std::move(hook); }

    // The entries from the first that starts with prefix on (all when none given).
    QStringList since(const QString &prefix) const;
    void clear() { log.clear(); }

    QStringList log;
    int copiersMade = 0;

    static Script *current;

private:
    std::map<QString, std::function<void()>> m_hooks;
    QString m_failPrefix;
    int m_failOccurrence = 0;
    int m_seen = 0;
};

class FakeMap;

class FakeTransformation : public DisplayTransformation
{
public:
    FakeTransformation(Script &script, FakeMap &map) : m_script(script), m_map(map) { }
    void setVisibleBounds(ExtentRect bounds) override;

private:
    Script &m_script;
    FakeMap &m_map;
};

class FakeDisplay : public ScreenDisplay
{
public:
    FakeDisplay(Script &script, QString owner, DisplayTransformationRef transformation)
        : m_script(script), m_owner(std::move(owner)), m_transformation(std::move(transformation))
    {
    }
    DisplayTransformationRef Transformation() const override;

private:
    Script &m_script;
    QString m_owner;
    DisplayTransformationRef m_transformation;
};

class FakeContainer : public ElementContainer
{
public:
    FakeContainer(Script &script, QString id, std::vector<ElementRef> elements = {})
        : m_script(script), m_id(std::move(id)), elements(std::move(elements))
    {
    }
    void Reset() override;
    ElementRef Next() override;
    void RemoveAll() override;

private:
    Script &m_script;
    QString m_id;
    size_t m_cursor = 0;

public:
    std::vector<ElementRef> elements;
};

// A map that is also a view, as the engine's maps are. Its content is name, extent and layers.
class FakeMap : public Map, public View, public std::enable_shared_from_this<FakeMap>
{
public:
    FakeMap(Script &script, QString id, QString name, ExtentRect extent = { 0, 0, 10, 10 },
        QString layers = {});

    QString Name() const override;
    MapRef FocusMap() const override;
    void setFocusMap(const MapRef &map) override;
    ExtentRect Extent() const override;
    ScreenDisplayRef Display() const override;
    ElementContainerRef Elements() const override;
    void Redraw() override;
    void Clear() override;

    Script &script;
    QString id;
    QString name;
    ExtentRect extent;
    QString layers;
    std::shared_ptr<FakeContainer> graphics;
    ScreenDisplayRef display;
};

// A map that does not offer the view operations.
class PlainMap : public Map
{
public:
    QString Name() const override { return QStringLiteral("plain"); }
};

// An element of a kind other than a map frame.
class FakeElement : public virtual Element
{
public:
    FakeElement(Script &script, QString id, QString name = {})
        : script(script), id(std::move(id)), name(std::move(name))
    {
    }
    void setName(const QString &name) override;

    Script &script;
    QString id;
    QString name;
};

class FakeFrame : public FakeElement, public MapFrame
{
public:
    FakeFrame(Script &script, QString id, MapRef map, QString name = {})
        : FakeElement(script, std::move(id), std::move(name)), map(std::move(map))
    {
    }
    MapRef Map() const override;

    MapRef map;
};

class FakeSheetwell;

// The page layout's view: its focus map. Setting another map raises FocusMapSwitched at once,
// as the engine does; the same map raises it only when asked to.
class FakePageView : public View
{
public:
    FakePageView(Script &script, FakeSheetwell &sheetwell)
        : m_script(script), m_sheetwell(sheetwell)
    {
    }
    MapRef FocusMap() const override;
    void setFocusMap(const MapRef &map) override;
    ExtentRect Extent() const override { return {}; }
    ScreenDisplayRef Display() const override { return nullptr; }
    ElementContainerRef Elements() const override { return nullptr; }
    void Redraw() override { m_script.call(QStringLiteral("Page.Redraw")); }
    void Clear() override { m_script.call(QStringLiteral("Page.Clear")); }

    MapRef focusMap;
    bool raisesSwitchForSameMap = false;

private:
    Script &m_script;
    FakeSheetwell &m_sheetwell;
};

// The map view's own view: emptied by a document load.
class FakeMapView : public View
{
public:
    FakeMapView(Script &script, std::shared_ptr<FakeContainer> elements)
        : m_script(script), m_elements(std::move(elements))
    {
    }
    MapRef FocusMap() const override { return nullptr; }
    void setFocusMap(const MapRef &) override { }
    ExtentRect Extent() const override { return {}; }
    ScreenDisplayRef Display() const override { return nullptr; }
    ElementContainerRef Elements() const override;
    void Redraw() override { m_script.call(QStringLiteral("LandglassView.Redraw")); }
    void Clear() override { m_script.call(QStringLiteral("LandglassView.Clear")); }

private:
    Script &m_script;
    std::shared_ptr<FakeContainer> m_elements;
};

class FakeSheetwell : public Sheetwell
{
    Q_OBJECT

public:
    FakeSheetwell(Script &script, QWidget *parent);

    ViewRef View() const override;
    ElementContainerRef Elements() const override;
    ElementRef ElementByName(QString name) const override;
    ExtentRect Extent() const override;
    void setExtent(ExtentRect extent) override;
    void Pan() override;
    ExtentRect DragRectangle() override;
    void ZoomToPage() override;
    void setMousePointer(qint32 pointer) override;
    QVariant IsDocumentValid(QString &path) override;
    void LoadDocument(QString &path) override;

    // Puts a new page in place and raises LayoutReplaced, as a load does.
    void replaceLayout(std::vector<ElementRef> elements, MapRef focusMap);
    void draw();

    Script &script;
    std::shared_ptr<FakePageView> page;
    std::shared_ptr<FakeContainer> elements;
    ExtentRect extent { 0, 0, 297, 210 };
    ExtentRect dragged { 10, 10, 20, 20 };
    qint32 pointer = 0;
    QVariant validity = true;
    // What IsDocumentValid leaves in its in-and-out path; empty leaves it as it was.
    QString pathAfterCheck;
};

class FakeLandglass : public Landglass
{
    Q_OBJECT

public:
    FakeLandglass(Script &script, QWidget *parent);

    MapRef Map() const override;
    ViewRef View() const override;
    ExtentRect Extent() const override;
    void setExtent(ExtentRect extent) override;
    ExtentRect FullDataExtent() const override;
    void setShowScrollbars(bool show) override;
    void setMousePointer(qint32 pointer) override;
    void Redraw() override;
    void Pan() override;
    ExtentRect DragRectangle() override;

    void draw();

    Script &script;
    std::shared_ptr<FakeMap> map;
    std::shared_ptr<FakeMapView> view;
    std::shared_ptr<FakeContainer> viewElements;
    ExtentRect extent { 0, 0, 10, 10 };
    ExtentRect dragged { 2, 2, 4, 4 };
    ExtentRect panned { 5, 5, 15, 15 };
    ExtentRect fullData { -50, -50, 50, 50 };
    // The view reports the extent set widened to its aspect: here twice as wide.
    bool widens = false;
    qint32 pointer = 0;
    bool showsScrollbars = true;
};

class FakeCopier : public ObjectCopier
{
public:
    FakeCopier(Script &script, int number) : m_script(script), m_number(number) { }
    ObjectRef Copy(const ObjectRef &source) override;
    void Overwrite(const ObjectRef &source, ObjectRef &target) override;

private:
    Script &m_script;
    int m_number;
};

class FakeFileDialog : public FileDialog
{
public:
    explicit FakeFileDialog(Script &script) : m_script(script) { }
    void setDialogTitle(const QString &title) override;
    void setFilter(const QString &filter) override;
    void showOpen() override;
    QString fileName() const override;

    // The names the user chooses at the next openings; "" is a cancelled dialog.
    std::deque<QString> choices;

private:
    Script &m_script;
    QString m_fileName;
};

class FakeMessageBox : public MessageBox
{
public:
    explicit FakeMessageBox(Script &script) : m_script(script) { }
    void show(const QString &text) override;

private:
    Script &m_script;
};

} // namespace fakes
