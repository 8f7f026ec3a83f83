#include "ExportOptions.h"

#include <QStringList>
#include <cmath>

namespace orvada {

QString exportUsage()
{
    return QStringLiteral(
        "Usage: orvada-export [options] DOCUMENT OUTPUT\n"
        "Renders a map document's page, or one of its maps, to a PNG image or a PDF file.\n"
        "\n"
        "  DOCUMENT               a map document (.gvd), or --builtin for the start document\n"
        "  OUTPUT                 the file to write; its extension, .png or .pdf, picks the "
        "format\n"
        "\n"
        "Options:\n"
        "  --map NAME|NUMBER      render this map (by name, or by number from 0) instead of the "
        "page\n"
        "  --extent XMIN,YMIN,XMAX,YMAX\n"
        "                         the part of the map to render, in map units (default: the map's\n"
        "                         visible bounds); it is mapped exactly onto the image\n"
        "  --size W[xH]           the image size in pixels; without H the height follows the\n"
        "                         aspect of the page or the extent (a PDF is W x H at 96 dpi)\n"
        "  --dpi N                resolution: pixels per inch of paper for a page (PNG default "
        "150,\n"
        "                         PDF default 300)\n"
        "  --list-maps            print the document's maps, one a line, and exit\n"
        "  -h, --help             show this text\n"
        "\n"
        "A value may also be joined to its option with '=', as in --extent=-180,-90,180,90.\n");
}

namespace {

    std::optional<ExtentRect> parseExtent(const QString &text)
    {
        const QStringList parts = text.split(QLatin1Char(','));
        if (parts.size() != 4)
            return std::nullopt;
        double v[4];
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            v[i] = parts[i].trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(v[i]))
                return std::nullopt;
        }
        const ExtentRect r(v[0], v[1], v[2], v[3]);
        if (!(r.width() > 0 && r.height() > 0))
            return std::nullopt;
        return r;
    }

} // namespace

std::optional<ExportOptions> parseExportOptions(const QStringList &arguments, QString *why)
{
    ExportOptions o;
    QStringList positional;
    bool builtin = false;
    auto fail = [&](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    for (int i = 0; i < arguments.size(); ++i) {
        // An option's value follows it, or is joined to it by "=" (which also lets a value
        // start with a minus sign, as western and southern coordinates do).
        QString a = arguments[i];
        std::optional<QString> joined;
        if (a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='))) {
            joined = a.mid(a.indexOf(QLatin1Char('=')) + 1);
            a.truncate(a.indexOf(QLatin1Char('=')));
        }
        auto value = [&]() -> std::optional<QString> {
            if (joined)
                return joined;
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        const bool flag = a == QLatin1String("--help") || a == QLatin1String("--builtin")
            || a == QLatin1String("--list-maps");
        if (flag && joined)
            return fail(QStringLiteral("%1 takes no value").arg(a));
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
            return o;
        } else if (a == QLatin1String("--builtin")) {
            builtin = true;
        } else if (a == QLatin1String("--list-maps")) {
            o.listMaps = true;
        } else if (a == QLatin1String("--map")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return fail(QStringLiteral("--map needs a map's name or number"));
            o.map = *v;
        } else if (a == QLatin1String("--extent")) {
            const auto v = value();
            const auto extent = v ? parseExtent(*v) : std::nullopt;
            if (!extent)
                return fail(QStringLiteral("--extent needs XMIN,YMIN,XMAX,YMAX with XMIN < XMAX "
                                           "and YMIN < YMAX"));
            o.extent = extent;
        } else if (a == QLatin1String("--size")) {
            const auto v = value();
            const QStringList wh = v ? v->split(QLatin1Char('x')) : QStringList();
            bool okW = false, okH = true;
            if (!wh.isEmpty() && wh.size() <= 2) {
                o.width = wh[0].toInt(&okW);
                if (wh.size() == 2)
                    o.height = wh[1].toInt(&okH);
            }
            if (!okW || !okH || o.width <= 0 || o.height < 0 || (wh.size() == 2 && o.height == 0)
                || o.width > 30000 || o.height > 30000)
                return fail(QStringLiteral("--size needs W or WxH, whole pixels from 1 to 30000"));
        } else if (a == QLatin1String("--dpi")) {
            const auto v = value();
            bool ok = false;
            o.dpi = v ? v->toDouble(&ok) : 0;
            if (!ok || !(o.dpi >= 1 && o.dpi <= 4800))
                return fail(QStringLiteral("--dpi needs a number from 1 to 4800"));
        } else if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
            return fail(QStringLiteral("unknown option %1").arg(a));
        } else {
            positional << a;
        }
    }
    const int wanted = (builtin ? 1 : 2) - (o.listMaps ? 1 : 0);
    if (positional.size() != wanted)
        return fail(o.listMaps ? QStringLiteral("give one document")
                               : QStringLiteral("give a document and an output file"));
    if (!builtin)
        o.document = positional.takeFirst();
    if (!o.listMaps) {
        o.output = positional.takeFirst();
        if (!o.isPdf() && !o.output.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
            return fail(QStringLiteral("the output must end in .png or .pdf: %1").arg(o.output));
    }
    if (o.extent && o.map.isEmpty())
        return fail(QStringLiteral("--extent needs --map"));
    return o;
}

} // namespace orvada
