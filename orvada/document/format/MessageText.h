#pragma once

#include <QString>

namespace orvada {

// A text from a document or a data source, fit for one line of a message however large it
// is: its first line, and where that is long or there is more, its first characters and the
// length of the whole.
QString shortened(const QString &text, int maxLength = 200);

// What a load says of a URL that a data file names (a linked coordinate system, one given as a
// URL in a .prj or a GeoPackage's table of them, a schema): that it was not fetched.
QString notFetched(const QString &url);

// What a load says of a coordinate system that a data file declares and that could not be used
// (why in PROJ's or GDAL's words), and whether a note says that.
QString crsNotUnderstood(const QString &why);
bool isCrsNotUnderstood(const QString &note);

} // namespace orvada
