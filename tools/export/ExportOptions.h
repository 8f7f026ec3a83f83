#pragma once

#include "components/ExtentRect.h"

#include <QSize>
#include <QString>
#include <optional>

namespace orvada {

// What orvada-export was asked to do, parsed from its command line.
struct ExportOptions
{
    QString document; // empty: the built-in start document
    QString output; // ends in .png or .pdf
    QString map; // a map's name or its number in the document; empty: the page
    std::optional<ExtentRect> extent;
    int width = 0; // pixels; 0: from the resolution (page) or 1024 (map)
    int height = 0; // 0: from the width and the aspect
    double dpi = 0; // 0: 150 for PNG, 300 for PDF
    bool listMaps = false;
    bool help = false;

    bool isPdf() const { return output.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive); }
};

// Parses the arguments after the program's name; why gets the reason on failure.
std::optional<ExportOptions> parseExportOptions(const QStringList &arguments, QString *why);

QString exportUsage();

} // namespace orvada
