/*
 * Stands in for the components, dialogs and copier so that tests can check which calls were made
 * and in what order. A faked call first passes a text entry to the shared Script and only then
 * reads or changes plain fields, so a scripted failure leaves the fake's own state as it was.
 * Hooks run at that same point, before the fake acts. Tests set the public fields to choose
 * answers, and use draw and replaceLayout to raise signals directly.
 */
#include "Fakes.h"

namespace fakes {

// Lets newObjectCopier, which takes no arguments, find the script of the running test.
Script *Script::current = nullptr;

QString text(ExtentRect r)
{
    // Entries are compared as text, so this format matters to tests: an extent of 0, 0, 10, 10
    // reads (0 0 10 10).
    return QStringLiteral("(%1 %2 %3 %4)").arg(r.xMin()).arg(r.yMin()).arg(r.xMax()).arg(r.yMax());
}

namespace {

    QString idOf(const ObjectRef &object)
    {
        // Only a FakeMap has an id to show; another object is logged as ? and a null one as none.
        if (auto map = std::dynamic_pointer_cast<FakeMap>(object))
            return map->id;
        return object ? QStringLiteral("?") : QStringLiteral("none");
    }

} // namespace

Script::Script() { current = this; }

Script::~Script()
{
    // A script created later has taken the place over, and destroying an older one must not clear
    // it.
    if (current == this)
        current = nullptr;
}

void Script::call(const QString &entry)
{
    // Logged before the failure is thrown, so the failed call is in the log too; its hook does not
    // run.
    log << entry;
    // The count rises only for entries that match the prefix and goes on past the chosen one, so
    // the failure happens once: with occurrence 2 the first match passes, the second throws and
    // the third passes.
    if (!m_failPrefix.isEmpty() && entry.startsWith(m_failPrefix) && ++m_seen == m_failOccurrence)
        throw RuntimeError(
            ErrorNumber::InvalidArgument, QStringLiteral("Scripted failure of ") + entry);
    // Hooks are looked up by the whole entry, arguments included, not by prefix. Calls a hook
    // makes are logged right after this entry.
    if (const auto hook = m_hooks.find(entry); hook != m_hooks.end())
        hook->second();
}

void Script::failOn(const QString &prefix, int occurrence)
{
    m_failPrefix = prefix;
    m_failOccurrence = occurrence;
    // Calls made before this point do not count. There is one rule at a time: a new one replaces
    // the last.
    m_seen = 0;
}

QStringList Script::since(const QString &prefix) const
{
    if (prefix.isEmpty())
        return log;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log[i].startsWith(prefix))
            return log.mid(i);
    }
    return {};
}

void FakeTransformation::setVisibleBounds(ExtentRect bounds)
{
    m_script.call(m_map.id + QStringLiteral(".VisibleBounds=") + text(bounds));
    // Writes straight to the map's field, so the change adds no Extent entry to the log.
    m_map.extent = bounds;
}

DisplayTransformationRef FakeDisplay::Transformation() const
{
    m_script.call(m_owner + QStringLiteral(".Display.Transformation"));
    return m_transformation;
}

void FakeContainer::Reset()
{
    m_script.call(m_id + QStringLiteral(".Reset"));
    m_cursor = 0;
}

ElementRef FakeContainer::Next()
{
    m_script.call(m_id + QStringLiteral(".Next"));
    // Past the end this keeps returning null until Reset. RemoveAll leaves the cursor where it is,
    // so elements added afterwards are reached from the start only after a Reset.
    return m_cursor < elements.size() ? elements[m_cursor++] : nullptr;
}

void FakeContainer::RemoveAll()
{
    m_script.call(m_id + QStringLiteral(".RemoveAll"));
    elements.clear();
}

FakeMap::FakeMap(Script &script, QString id, QString name, ExtentRect extent, QString layers)
    : script(script), id(std::move(id)), name(std::move(name)), extent(extent),
      layers(std::move(layers)),
      graphics(std::make_shared<FakeContainer>(script, this->id + QStringLiteral(".Elements")))
{
}

QString FakeMap::Name() const
{
    script.call(id + QStringLiteral(".Name"));
    return name;
}

MapRef FakeMap::FocusMap() const
{
    script.call(id + QStringLiteral(".FocusMap"));
    // In a const method shared_from_this gives a pointer to const, hence the cast. The map must be
    // owned by a shared_ptr, or this throws.
    return std::const_pointer_cast<FakeMap>(shared_from_this());
}

void FakeMap::setFocusMap(const MapRef &) { script.call(id + QStringLiteral(".FocusMap=")); }

ExtentRect FakeMap::Extent() const
{
    script.call(id + QStringLiteral(".Extent"));
    return extent;
}

ScreenDisplayRef FakeMap::Display() const
{
    script.call(id + QStringLiteral(".Display"));
    // Built on first use and then kept, so later calls return the same display. The transformation
    // refers back to the map by plain reference: that avoids an ownership cycle, but it must not
    // be used after the map is gone.
    if (!display) {
        auto self = std::const_pointer_cast<FakeMap>(shared_from_this());
        const_cast<FakeMap *>(this)->display = std::make_shared<FakeDisplay>(
            script, id, std::make_shared<FakeTransformation>(script, *self));
    }
    return display;
}

ElementContainerRef FakeMap::Elements() const
{
    script.call(id + QStringLiteral(".Elements"));
    return graphics;
}

void FakeMap::Redraw() { script.call(id + QStringLiteral(".Redraw")); }

void FakeMap::Clear() { script.call(id + QStringLiteral(".Clear")); }

void FakeElement::setName(const QString &newName)
{
    script.call(id + QStringLiteral(".Name=") + newName);
    name = newName;
}

MapRef FakeFrame::Map() const
{
    script.call(id + QStringLiteral(".Map"));
    return map;
}

MapRef FakePageView::FocusMap() const
{
    m_script.call(QStringLiteral("Page.FocusMap"));
    return focusMap;
}

void FakePageView::setFocusMap(const MapRef &map)
{
    m_script.call(QStringLiteral("Page.FocusMap=") + idOf(map));
    // Compared before the assignment, which in turn comes before the signal, so that a handler
    // asking for the focus map gets the new one.
    const bool isSwitch = map != focusMap;
    focusMap = map;
    if (isSwitch || raisesSwitchForSameMap)
        emit m_sheetwell.FocusMapSwitched();
}

ElementContainerRef FakeMapView::Elements() const
{
    m_script.call(QStringLiteral("LandglassView.Elements"));
    return m_elements;
}

FakeSheetwell::FakeSheetwell(Script &script, QWidget *parent)
    : Sheetwell(parent), script(script), page(std::make_shared<FakePageView>(script, *this)),
      elements(std::make_shared<FakeContainer>(script, QStringLiteral("Elements")))
{
    setFocusPolicy(Qt::StrongFocus);
    auto start
        = std::make_shared<FakeMap>(script, QStringLiteral("Start"), QStringLiteral("Start"));
    // The frame and the page view share one map object, so the focus map is also found among the
    // page's elements.
    elements->elements.push_back(
        std::make_shared<FakeFrame>(script, QStringLiteral("startFrame"), start));
    page->focusMap = start;
}

ViewRef FakeSheetwell::View() const
{
    script.call(QStringLiteral("Sheetwell1.View"));
    return page;
}

ElementContainerRef FakeSheetwell::Elements() const
{
    script.call(QStringLiteral("Sheetwell1.Elements"));
    return elements;
}

ElementRef FakeSheetwell::ElementByName(QString name) const
{
    script.call(QStringLiteral("Sheetwell1.ElementByName(") + name + QLatin1Char(')'));
    for (const ElementRef &element : elements->elements) {
        // Elements put on the page must derive from FakeElement, as the cast is used unchecked.
        // With duplicate names the first one wins.
        if (std::dynamic_pointer_cast<FakeElement>(element)->name == name)
            return element;
    }
    return nullptr;
}

ExtentRect FakeSheetwell::Extent() const
{
    script.call(QStringLiteral("Sheetwell1.Extent"));
    return extent;
}

void FakeSheetwell::setExtent(ExtentRect newExtent)
{
    script.call(QStringLiteral("Sheetwell1.Extent=") + text(newExtent));
    extent = newExtent;
}

void FakeSheetwell::Pan() { script.call(QStringLiteral("Sheetwell1.Pan")); }

ExtentRect FakeSheetwell::DragRectangle()
{
    script.call(QStringLiteral("Sheetwell1.DragRectangle"));
    return dragged;
}

void FakeSheetwell::ZoomToPage() { script.call(QStringLiteral("Sheetwell1.ZoomToPage")); }

void FakeSheetwell::setMousePointer(qint32 newPointer)
{
    script.call(QStringLiteral("Sheetwell1.MousePointer=%1").arg(newPointer));
    pointer = newPointer;
}

QVariant FakeSheetwell::IsDocumentValid(QString &path)
{
    script.call(QStringLiteral("Sheetwell1.IsDocumentValid(") + path + QLatin1Char(')'));
    // The entry above holds the path as passed in; the replacement is visible only to the caller.
    if (!pathAfterCheck.isEmpty())
        path = pathAfterCheck;
    return validity;
}

void FakeSheetwell::LoadDocument(QString &path)
{
    script.call(QStringLiteral("Sheetwell1.LoadDocument(") + path + QLatin1Char(')'));
}

void FakeSheetwell::replaceLayout(std::vector<ElementRef> newElements, MapRef focusMap)
{
    // Elements and focus map are both in place before the signal, so handlers see the whole new
    // page. The container object stays the same, and the replacement itself logs nothing.
    elements->elements = std::move(newElements);
    page->focusMap = std::move(focusMap);
    emit LayoutReplaced(QVariant());
}

void FakeSheetwell::draw()
{
    emit BeforeDraw(0);
    emit AfterDraw(0);
}

FakeLandglass::FakeLandglass(Script &script, QWidget *parent)
    : Landglass(parent), script(script),
      map(std::make_shared<FakeMap>(script, QStringLiteral("lg"), QStringLiteral("Start"))),
      viewElements(
          std::make_shared<FakeContainer>(script, QStringLiteral("LandglassView.Elements")))
{
    setFocusPolicy(Qt::StrongFocus);
    // Built in the body because view is declared before viewElements, which would not be
    // initialised yet in the initialiser list.
    view = std::make_shared<FakeMapView>(script, viewElements);
}

MapRef FakeLandglass::Map() const
{
    script.call(QStringLiteral("Landglass1.Map"));
    return map;
}

ViewRef FakeLandglass::View() const
{
    script.call(QStringLiteral("Landglass1.View"));
    return view;
}

ExtentRect FakeLandglass::Extent() const
{
    script.call(QStringLiteral("Landglass1.Extent"));
    if (!widens)
        return extent;
    // An extent of 0, 0, 10, 10 is reported as -5, 0, 15, 10. The stored one is not changed, so
    // repeated reads do not widen it further.
    return ExtentRect::fromCenter(
        extent.centerX(), extent.centerY(), 2 * extent.width(), extent.height());
}

void FakeLandglass::setExtent(ExtentRect newExtent)
{
    script.call(QStringLiteral("Landglass1.Extent=") + text(newExtent));
    extent = newExtent;
}

ExtentRect FakeLandglass::FullDataExtent() const
{
    script.call(QStringLiteral("Landglass1.FullDataExtent"));
    return fullData;
}

void FakeLandglass::setShowScrollbars(bool show)
{
    script.call(QStringLiteral("Landglass1.ShowScrollbars=%1").arg(show ? "true" : "false"));
    showsScrollbars = show;
}

void FakeLandglass::setMousePointer(qint32 newPointer)
{
    script.call(QStringLiteral("Landglass1.MousePointer=%1").arg(newPointer));
    pointer = newPointer;
}

void FakeLandglass::Redraw() { script.call(QStringLiteral("Landglass1.Redraw")); }

void FakeLandglass::Pan()
{
    script.call(QStringLiteral("Landglass1.Pan"));
    // The pan ends at once, on the extent the test chose beforehand.
    extent = panned;
}

ExtentRect FakeLandglass::DragRectangle()
{
    script.call(QStringLiteral("Landglass1.DragRectangle"));
    return dragged;
}

void FakeLandglass::draw()
{
    emit BeforeDraw(0);
    emit AfterDraw(0);
}

ObjectRef FakeCopier::Copy(const ObjectRef &source)
{
    m_script.call(QStringLiteral("Copier%1.Copy(%2)").arg(m_number).arg(idOf(source)));
    const auto map = std::dynamic_pointer_cast<FakeMap>(source);
    // A source that is not a FakeMap still yields a map, marked by its id, rather than null.
    if (!map)
        return std::make_shared<FakeMap>(m_script, QStringLiteral("?'"), QString());
    // Each copy adds a prime to the id: lg gives lg', and a copy of that lg''. The copy starts
    // with its own empty graphics and no display.
    return std::make_shared<FakeMap>(
        m_script, map->id + QStringLiteral("'"), map->name, map->extent, map->layers);
}

void FakeCopier::Overwrite(const ObjectRef &source, ObjectRef &target)
{
    m_script.call(
        QStringLiteral("Copier%1.Overwrite(%2, %3)").arg(m_number).arg(idOf(source), idOf(target)));
    const auto from = std::dynamic_pointer_cast<FakeMap>(source);
    const auto to = std::dynamic_pointer_cast<FakeMap>(target);
    // Only the content is carried over: the target stays the same object with its own id, graphics
    // and display, so those who hold it see the new content. Both arguments must be FakeMaps.
    to->name = from->name;
    to->extent = from->extent;
    to->layers = from->layers;
}

void FakeFileDialog::setDialogTitle(const QString &title)
{
    m_script.call(QStringLiteral("CommonDialog1.DialogTitle=") + title);
}

void FakeFileDialog::setFilter(const QString &filter)
{
    m_script.call(QStringLiteral("CommonDialog1.Filter=") + filter);
}

void FakeFileDialog::showOpen()
{
    m_script.call(QStringLiteral("CommonDialog1.ShowOpen"));
    // Each opening uses up one choice; once none are left it acts like a cancelled dialog and
    // clears the earlier name.
    m_fileName = choices.empty() ? QString() : choices.front();
    if (!choices.empty())
        choices.pop_front();
}

QString FakeFileDialog::fileName() const
{
    m_script.call(QStringLiteral("CommonDialog1.FileName"));
    return m_fileName;
}

void FakeMessageBox::show(const QString &text)
{
    m_script.call(QStringLiteral("MsgBox(") + text + QLatin1Char(')'));
}

} // namespace fakes

// The engine defines the copier factory; here the fakes do, recording each new copier.
orvada::ObjectCopierRef orvada::newObjectCopier()
{
    // A Script must be alive here, since the pointer is used unchecked.
    fakes::Script &script = *fakes::Script::current;
    // Counted before the call is recorded, so a creation that is made to fail uses up its number:
    // after a failed ObjectCopier1 the next is ObjectCopier2.
    const int number = ++script.copiersMade;
    script.call(QStringLiteral("new ObjectCopier%1").arg(number));
    return std::make_shared<fakes::FakeCopier>(script, number);
}
