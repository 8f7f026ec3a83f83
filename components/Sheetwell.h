#pragma once

#include "Element.h"
#include "ElementContainer.h"
#include "ExtentRect.h"
#include "View.h"

#include <QVariant>
#include <QWidget>

namespace orvada {

// The page layout view component: a printable page whose map frames show maps, one of
// which has the focus. Draws are asynchronous, as for Landglass. GUI thread only.
class Sheetwell : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Its FocusMap is the page layout's focus map.
    virtual ViewRef View() const = 0;
    virtual ElementContainerRef Elements() const = 0;
    // The first element, in container order, whose name equals the text exactly; or none.
    virtual ElementRef ElementByName(QString name) const = 0;

    // The part of the page shown, in page units.
    virtual ExtentRect Extent() const = 0;
    virtual void setExtent(ExtentRect extent) = 0;
    virtual void Pan() = 0;
    virtual ExtentRect DragRectangle() = 0;
    virtual void ZoomToPage() = 0;

    virtual void setMousePointer(qint32 pointer) = 0;

    // Converts to true for a file that LoadDocument can load; never throws for a bad file.
    virtual QVariant IsDocumentValid(QString &path) = 0;
    // Replaces the page layout by the document's, raises LayoutReplaced inside the call,
    // then schedules a draw.
    virtual void LoadDocument(QString &path) = 0;

signals:
    void MouseDown(qint32 button, qint32 shift, qint32 x, qint32 y, double pageX, double pageY);
    void BeforeDraw(qint32 display);
    void AfterDraw(qint32 display);
    void FocusMapSwitched();
    void LayoutReplaced(QVariant pageLayout);
};

} // namespace orvada
