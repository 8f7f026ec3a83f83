#pragma once

#include "components/ExtentRect.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace orvada {

// What orvada-export was asked to do, parsed from its command line.
struct ExportOptions
{
    QString document; // empty: the built-in start document
    QString output; // ends in .png or .pdf; with allMaps a pattern holding {n} or {name}
    QString map; // a map's name or its number in the document; empty: the page
    bool allMaps = false; // one file a map
    std::optional<ExtentRect> extent;
    int width = 0; // pixels; 0: from the resolution (page) or 1024 (map)
    int height = 0; // 0: from the width and the aspect
    double dpi = 0; // 0: 150 for PNG, 300 for PDF
    bool listMaps = false;
    bool help = false;
    bool version = false;

    bool isPdf() const { return output.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive); }
};

// The exit statuses, as the help text documents them.
enum ExitStatus { ExitDone = 0, ExitRefused = 1, ExitBadUsage = 2 };

// The largest image, in pixels, that the tool renders to PNG: the image and the frames drawn
// into it are held in memory whole, and a PNG encoder writes them on one thread.
inline constexpr double MaxImagePixels = 200'000'000;

// Parses the arguments after the program's name; why gets the reason on failure.
std::optional<ExportOptions> parseExportOptions(const QStringList &arguments, QString *why);

// The text of --help, from which the manual page is made as well.
QString exportHelp();

// The short reminder shown after a usage error.
QString exportUsage();

QString exportVersion();

} // namespace orvada
