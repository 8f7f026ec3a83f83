// orvada-export: renders a map document's page, or one or all of its maps, to PNG or PDF with
// the viewer's own renderer, without a window.

#include "ExportOptions.h"
#include "MapFileNames.h"
#include "StatusLine.h"
#include "components/RuntimeError.h"
#include "orvada/document/MapDocument.h"
#include "orvada/model/Extents.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "orvada/render/MapRenderer.h"
#include "orvada/render/PageRenderer.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScopeGuard>
#include <QSet>
#include <cmath>
#include <cstdio>
#include <optional>

using namespace orvada;

namespace {

void print(FILE *to, const QString &text) { std::fputs(text.toLocal8Bit().constData(), to); }

// Hands back the exit status, so that a caller can report and leave in one return statement.
int refuse(StatusLine &status, const QString &message)
{
    status.message(QStringLiteral("orvada-export: %1").arg(message));
    return ExitRefused;
}

// The pixel size of a PNG of width by height (rounded, at least 1 each), or why it is refused.
std::optional<QSize> pngSize(double width, double height, QString *why)
{
    // Rounded before the test, so that the limit applies to the size really rendered. The product
    // is taken in double, where it cannot overflow as an int would; 20000 x 10000 is exactly the
    // limit and still passes.
    width = std::max(1.0, std::round(width));
    height = std::max(1.0, std::round(height));
    if (width * height <= MaxImagePixels)
        return QSize(int(width), int(height));
    *why = QStringLiteral("the image would be %1 x %2 pixels, more than the %3 this tool "
                          "writes; give a smaller --size or --dpi, or write a PDF")
               .arg(width, 0, 'f', 0)
               .arg(height, 0, 'f', 0)
               .arg(qint64(MaxImagePixels));
    return std::nullopt;
}

// A name goes before a number: with a map called 2, asking for 2 finds that map and not the one at
// index 2. Of several maps with the same name the first is taken. Null when nothing matches.
std::shared_ptr<GeoMap> findMap(const PageLayout &page, const QString &wanted)
{
    for (const auto &map : page.maps())
        if (map->name() == wanted)
            return map;
    // toInt gives 0 for text that is no number, so without this flag an unknown name would select
    // map 0.
    bool isNumber = false;
    const int number = wanted.toInt(&isNumber);
    if (isNumber && number >= 0 && number < int(page.maps().size()))
        return page.maps()[number];
    return nullptr;
}

int writePng(const QImage &image, const QString &path, StatusLine &status)
{
    status.step(QStringLiteral("writing %1").arg(QFileInfo(path).fileName()));
    // The format is named here, so it does not depend on the suffix of the path.
    QImageWriter writer(path, "png");
    if (writer.write(image))
        return ExitDone;
    return refuse(status, QStringLiteral("cannot write %1: %2").arg(path, writer.errorString()));
}

// A map's pixel size: the given one, or 1024 wide and as high as the extent's aspect asks.
QSizeF mapPixels(const ExportOptions &o, const ExtentRect &extent)
{
    // The extent must have a width above 0, which mapProblem checks before it calls this. An
    // extent of 200 x 100 gives 1024 x 512 without a size, and 500 x 250 for a width of 500. The
    // result may have fractions; the callers round it.
    const double width = o.width > 0 ? o.width : 1024;
    return { width, o.height > 0 ? o.height : width * extent.height() / extent.width() };
}

// Checks what exporting the map to output needs before any file is written.
std::optional<QString> mapProblem(const ExportOptions &o, const GeoMap &map)
{
    const ExtentRect extent = o.extent.value_or(map.visibleBounds());
    // Written as a negation so that a NaN is refused too, since it fails every comparison.
    if (!(extent.width() > 0 && extent.height() > 0))
        return QStringLiteral("the extent of map %1 is empty; give one with --map and --extent")
            .arg(map.name());
    const QSizeF pixels = mapPixels(o, extent);
    QString why;
    if (o.isPdf()) {
        if (pixels.height() > 30000)
            return QStringLiteral("map %1 would be %2 pixels high; give --size WxH")
                .arg(map.name())
                .arg(pixels.height(), 0, 'f', 0);
    } else if (!pngSize(pixels.width(), pixels.height(), &why)) {
        return why;
    }
    return std::nullopt;
}

int exportMap(const ExportOptions &o, const GeoMap &map, const QString &output, StatusLine &status)
{
    // exportAllMaps has made this check already, but a single map comes here directly. The PNG
    // branch below relies on it as well.
    if (const auto problem = mapProblem(o, map))
        return refuse(status, *problem);
    const MapSnapshot snapshot = MapSnapshot::of(map);
    const ExtentRect extent = o.extent.value_or(map.visibleBounds());
    const QSizeF pixels = mapPixels(o, extent);
    status.step(QStringLiteral("rendering map %1").arg(map.name()));
    if (o.isPdf()) {
        // A PDF page of the image's size at 96 pixels to the inch, drawn as vectors.
        const int width = int(pixels.width()), height = std::max(1, int(pixels.height() + 0.5));
        // Resolution, page size and margins are set before the painter begins, because a page size
        // set later would apply from the next page on.
        QPdfWriter pdf(output);
        const double dpi = o.dpi > 0 ? o.dpi : 300;
        pdf.setResolution(int(dpi));
        pdf.setPageSize(QPageSize(QSizeF(width * 0.75, height * 0.75), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        // Declared after pdf, so it is destroyed first on every way out, while its device still
        // exists.
        QPainter painter;
        if (!painter.begin(&pdf))
            return refuse(status, QStringLiteral("cannot write %1").arg(output));
        // Read after the page is set up, as width and height are in dots at the chosen resolution.
        // An image of 1024 x 512 makes a page of 768 x 384 points, which at 300 dpi is about 3200
        // x 1600 dots.
        const QRectF target(0, 0, pdf.width(), pdf.height());
        paintMap(painter, snapshot, extent, target, dpi / 72.0);
        painter.end();
        return ExitDone;
    }
    QString why;
    // Dereferenced without a test because mapProblem has already accepted this same size.
    const QSize size = *pngSize(pixels.width(), pixels.height(), &why);
    return writePng(renderMap(MapRenderRequest { snapshot, extent, size, 1 }), output, status);
}

int exportAllMaps(const ExportOptions &o, const PageLayout &page, StatusLine &status)
{
    // Names, files and targets all keep the order of page.maps(), so one index serves for the four
    // of them.
    QStringList names;
    for (const auto &map : page.maps())
        names << map->name();
    const QStringList files = mapFileNames(o.output, names);
    QStringList targets; // the files as the system will find them
    // Made absolute and cleaned so that two spellings of one path, such as a.png and ./a.png,
    // compare equal.
    for (const QString &file : files)
        targets << QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    // Every check first, so that a refusal leaves no partial set of files behind.
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (const auto problem = mapProblem(o, *page.maps()[i]))
            return refuse(status, *problem);
        // The first place this target occurs; a place before i means that an earlier map has it.
        // Numbering equal names does not exclude this: a, a and a-0 become a-0, a-1 and a-0, so
        // maps 0 and 2 clash.
        const qsizetype first = targets.indexOf(targets[i]);
        if (first < i)
            return refuse(status,
                QStringLiteral("maps %1 and %2 would both be written to %3; put {n} in the "
                               "output")
                    .arg(first)
                    .arg(i)
                    .arg(files[i]));
    }
    // Stops at the first failure, whose status is nonzero; files written before it stay.
    for (qsizetype i = 0; i < files.size(); ++i)
        if (const int failed = exportMap(o, *page.maps()[i], files[i], status))
            return failed;
    return ExitDone;
}

int exportPage(const ExportOptions &o, const PageLayout &page, StatusLine &status)
{
    const PageSnapshot snapshot = PageSnapshot::of(page);
    const QSizeF paper = page.pageSize();
    if (!(paper.width() > 0 && paper.height() > 0))
        return refuse(status, QStringLiteral("the page has no size"));
    // An inch is 72 points, so this takes lengths in the page's unit to inches, and a further
    // factor of dpi takes them to pixels.
    const double inchesPerUnit = pointsPerUnit(page.unit()) / 72.0;
    const ExtentRect shown(0, 0, paper.width(), paper.height());
    if (o.isPdf()) {
        status.step(QStringLiteral("rendering the page"));
        QPdfWriter pdf(o.output);
        const double dpi = o.dpi > 0 ? o.dpi : 300;
        pdf.setResolution(int(dpi));
        pdf.setPageSize(QPageSize(
            QSizeF(paper.width() * inchesPerUnit * 72, paper.height() * inchesPerUnit * 72),
            QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        if (!painter.begin(&pdf))
            return refuse(status, QStringLiteral("cannot write %1").arg(o.output));
        // Scales by the resolution the writer holds, which is a whole number, and not by dpi. A
        // page of 8 x 10 inches at 300 covers 2400 x 3000 dots.
        const QTransform toDevice = pageTransform(shown,
            QSizeF(paper.width() * inchesPerUnit * pdf.resolution(),
                paper.height() * inchesPerUnit * pdf.resolution()));
        paintPage(painter, snapshot, toDevice, PagePaintOptions { false, false });
        painter.end();
        return ExitDone;
    }
    double width = o.width, height = o.height;
    // Without a width both sides come from the resolution: 8 x 10 inches at 150 dpi make 1200 x
    // 1500 pixels. A width of 600 alone gives a height of 750.
    if (width <= 0) {
        const double dpi = o.dpi > 0 ? o.dpi : 150;
        width = paper.width() * inchesPerUnit * dpi;
        height = paper.height() * inchesPerUnit * dpi;
    } else if (height <= 0) {
        height = width * paper.height() / paper.width();
    }
    QString why;
    const auto size = pngSize(width, height, &why);
    if (!size)
        return refuse(status, why);
    status.step(QStringLiteral("rendering the page, %1 x %2 pixels")
                    .arg(size->width())
                    .arg(size->height()));
    // The area shown follows the aspect of the final pixel size, which rounding or a given width
    // and height can make differ from the paper's. The cast matters: as integers, 1200 / 1500
    // would be 0.
    const PageRenderRequest request { snapshot,
        widenedToAspect(shown, double(size->width()) / size->height()), *size, 1 };
    return writePng(renderPage(request, PagePaintOptions { false, false }), o.output, status);
}

// Qt 6.4 looks for its runtime folder as it starts (to learn whether it runs in a sandbox) and,
// where the environment names none it may use, makes one in the system's temporary folder,
// which outlives the tool. The tool needs none: while Qt starts, that fallback lies where no
// folder can be made, and what Qt says about it is not shown. A runtime folder the environment
// names is used as Qt finds it.
class QtStart
{
public:
    QtStart() : m_temporary(qgetenv("TMPDIR")), m_hadTemporary(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", "/dev/null");
        s_previous = qInstallMessageHandler(&QtStart::filter);
    }
    ~QtStart()
    {
        qInstallMessageHandler(s_previous);
        if (m_hadTemporary)
            qputenv("TMPDIR", m_temporary);
        else
            qunsetenv("TMPDIR");
    }
    QtStart(const QtStart &) = delete;
    QtStart &operator=(const QtStart &) = delete;

private:
    static void filter(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (!message.startsWith(QLatin1String("QStandardPaths: ")))
            s_previous(type, context, message);
    }

    static inline QtMessageHandler s_previous = nullptr;
    const QByteArray m_temporary;
    const bool m_hadTemporary;
};

// Where Qt's and the engine's log messages go while the status line shows.
StatusLine *logTo = nullptr;

// Qt takes a plain function here, which can carry no state, hence the global logTo. Code that
// holds the status line's mutex must not log through Qt, since message would wait for a lock its
// own thread has.
void logThroughStatus(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logTo->message(qFormatLogMessage(type, context, message));
}

int run(const ExportOptions &options)
{
    StatusLine status;
    // Set before the handler is installed, because the handler uses it without a test.
    logTo = &status;
    qInstallMessageHandler(logThroughStatus);
    // Declared after status, so it runs before status is destroyed and no log message reaches a
    // dead object.
    const auto restore = qScopeGuard([] {
        qInstallMessageHandler(nullptr);
        logTo = nullptr;
    });
    DocumentContent content;
    try {
        if (options.document.isEmpty()) {
            content = readBuiltinStartDocument();
        } else {
            status.step(QStringLiteral("reading %1").arg(QFileInfo(options.document).fileName()));
            content = readDocument(
                options.document, [&status](int done, int total) { status.count(done, total); });
        }
    } catch (const RuntimeError &e) {
        return refuse(status, e.description());
    }
    // Each once, however many layers share a fault.
    QSet<QString> shown;
    // Shown before the page is looked for, so that a document without one still reports its
    // warnings.
    for (const QString &warning : content.warnings)
        if (!shown.contains(warning)) {
            shown.insert(warning);
            status.message(QStringLiteral("orvada-export: warning: %1").arg(warning));
        }
    if (!content.page)
        return refuse(status, QStringLiteral("the document has no page"));
    // Goes before every export, so nothing is rendered or written. Counted from 0, the place of a
    // name in this list is the number findMap accepts.
    if (options.listMaps) {
        for (const auto &map : content.page->maps())
            print(stdout, map->name() + QLatin1Char('\n'));
        return ExitDone;
    }
    // A render that cannot be made (an image the memory cannot hold) says why.
    try {
        // allMaps wins over a map that is named, and the page is exported when neither is given.
        if (options.allMaps)
            return exportAllMaps(options, *content.page, status);
        if (!options.map.isEmpty()) {
            const auto map = findMap(*content.page, options.map);
            if (!map)
                return refuse(
                    status, QStringLiteral("the document has no map %1").arg(options.map));
            return exportMap(options, *map, options.output, status);
        }
        return exportPage(options, *content.page, status);
    } catch (const RuntimeError &e) {
        return refuse(status, e.description());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Usage, help and version need no GUI application, so they print nothing of Qt's own.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString why;
    const auto options = parseExportOptions(arguments, &why);
    if (!options) {
        print(stderr, QStringLiteral("orvada-export: %1\n").arg(why));
        print(stderr, exportUsage());
        return ExitBadUsage;
    }
    if (options->help) {
        print(stdout, exportHelp());
        return ExitDone;
    }
    if (options->version) {
        print(stdout, exportVersion() + QLatin1Char('\n'));
        return ExitDone;
    }
    // Fonts need a GUI application. The tool draws into images and PDFs, never on a screen:
    // it chooses Qt's platform itself, whatever the environment names (a display, a desktop's
    // theme, which would reach its session bus).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    std::optional<QGuiApplication> app;
    {
        const QtStart start;
        app.emplace(argc, argv);
    }
    return run(*options);
}
