// orvada-export: renders a map document's page, or one of its maps at a given extent, to PNG
// or PDF with the viewer's own renderer, without a window.

#include "ExportOptions.h"
#include "components/RuntimeError.h"
#include "orvada/document/MapDocument.h"
#include "orvada/model/Extents.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "orvada/render/MapRenderer.h"
#include "orvada/render/PageRenderer.h"

#include <QGuiApplication>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>
#include <cstdio>

using namespace orvada;

namespace {

void print(FILE *to, const QString &text) { std::fputs(text.toLocal8Bit().constData(), to); }

int failWith(const QString &message)
{
    print(stderr, QStringLiteral("orvada-export: %1\n").arg(message));
    return 1;
}

std::shared_ptr<GeoMap> findMap(const PageLayout &page, const QString &wanted)
{
    for (const auto &map : page.maps())
        if (map->name() == wanted)
            return map;
    bool isNumber = false;
    const int number = wanted.toInt(&isNumber);
    if (isNumber && number >= 0 && number < int(page.maps().size()))
        return page.maps()[number];
    return nullptr;
}

bool writePng(const QImage &image, const QString &path, QString *why)
{
    QImageWriter writer(path, "png");
    if (writer.write(image))
        return true;
    *why = QStringLiteral("cannot write %1: %2").arg(path, writer.errorString());
    return false;
}

int exportMap(const ExportOptions &o, const GeoMap &map)
{
    const MapSnapshot snapshot = MapSnapshot::of(map);
    const ExtentRect extent = o.extent.value_or(map.visibleBounds());
    if (!(extent.width() > 0 && extent.height() > 0))
        return failWith(QStringLiteral("the map's extent is empty; give one with --extent"));
    const int width = o.width > 0 ? o.width : 1024;
    const int height = o.height > 0
        ? o.height
        : std::max(1, int(std::lround(width * extent.height() / extent.width())));
    QString why;
    if (o.isPdf()) {
        // A PDF page of the image's size at 96 pixels to the inch, drawn as vectors.
        QPdfWriter pdf(o.output);
        const double dpi = o.dpi > 0 ? o.dpi : 300;
        pdf.setResolution(int(dpi));
        pdf.setPageSize(QPageSize(QSizeF(width * 0.75, height * 0.75), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        if (!painter.begin(&pdf))
            return failWith(QStringLiteral("cannot write %1").arg(o.output));
        const QRectF target(0, 0, pdf.width(), pdf.height());
        paintMap(painter, snapshot, extent, target, dpi / 72.0);
        painter.end();
        return 0;
    }
    MapRenderRequest request { snapshot, extent, QSize(width, height), 1 };
    const QImage image = renderMap(request);
    if (image.isNull())
        return failWith(
            QStringLiteral("the image of %1 x %2 pixels is too large").arg(width).arg(height));
    return writePng(image, o.output, &why) ? 0 : failWith(why);
}

int exportPage(const ExportOptions &o, const PageLayout &page)
{
    const PageSnapshot snapshot = PageSnapshot::of(page);
    const QSizeF paper = page.pageSize();
    if (!(paper.width() > 0 && paper.height() > 0))
        return failWith(QStringLiteral("the page has no size"));
    const double inchesPerUnit = pointsPerUnit(page.unit()) / 72.0;
    const ExtentRect shown(0, 0, paper.width(), paper.height());
    if (o.isPdf()) {
        QPdfWriter pdf(o.output);
        const double dpi = o.dpi > 0 ? o.dpi : 300;
        pdf.setResolution(int(dpi));
        pdf.setPageSize(QPageSize(
            QSizeF(paper.width() * inchesPerUnit * 72, paper.height() * inchesPerUnit * 72),
            QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        if (!painter.begin(&pdf))
            return failWith(QStringLiteral("cannot write %1").arg(o.output));
        const QTransform toDevice = pageTransform(shown,
            QSizeF(paper.width() * inchesPerUnit * pdf.resolution(),
                paper.height() * inchesPerUnit * pdf.resolution()));
        paintPage(painter, snapshot, toDevice, PagePaintOptions { false, false });
        painter.end();
        return 0;
    }
    int width = o.width, height = o.height;
    if (width <= 0) {
        const double dpi = o.dpi > 0 ? o.dpi : 150;
        width = std::max(1, int(std::lround(paper.width() * inchesPerUnit * dpi)));
        height = std::max(1, int(std::lround(paper.height() * inchesPerUnit * dpi)));
    } else if (height <= 0) {
        height = std::max(1, int(std::lround(width * paper.height() / paper.width())));
    }
    PageRenderRequest request { snapshot, widenedToAspect(shown, double(width) / height),
        QSize(width, height), 1 };
    const QImage image = renderPage(request, PagePaintOptions { false, false });
    if (image.isNull())
        return failWith(
            QStringLiteral("the image of %1 x %2 pixels is too large").arg(width).arg(height));
    QString why;
    return writePng(image, o.output, &why) ? 0 : failWith(why);
}

} // namespace

int main(int argc, char *argv[])
{
    // Fonts need a GUI application; no window is shown, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    QString why;
    const auto options = parseExportOptions(arguments, &why);
    if (!options) {
        print(stderr, QStringLiteral("orvada-export: %1\n\n").arg(why));
        print(stderr, exportUsage());
        return 2;
    }
    if (options->help) {
        print(stdout, exportUsage());
        return 0;
    }
    DocumentContent content;
    try {
        content = options->document.isEmpty() ? readBuiltinStartDocument()
                                              : readDocument(options->document);
    } catch (const RuntimeError &e) {
        return failWith(e.description());
    }
    for (const QString &warning : content.warnings)
        print(stderr, QStringLiteral("orvada-export: warning: %1\n").arg(warning));
    if (!content.page)
        return failWith(QStringLiteral("the document has no page"));
    if (options->listMaps) {
        for (const auto &map : content.page->maps())
            print(stdout, map->name() + QLatin1Char('\n'));
        return 0;
    }
    if (!options->map.isEmpty()) {
        const auto map = findMap(*content.page, options->map);
        if (!map)
            return failWith(QStringLiteral("the document has no map %1").arg(options->map));
        return exportMap(*options, *map);
    }
    return exportPage(*options, *content.page);
}
