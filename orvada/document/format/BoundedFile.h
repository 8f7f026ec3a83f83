#pragma once

#include <QByteArray>
#include <QString>

namespace orvada {

// Reads a whole file of at most maxBytes: a regular file, opened without blocking on a device
// or a pipe and checked again once open, or a resource of the binary (a name that begins with
// ":/"). On failure returns false and why says what is wrong (without the file's name).
bool readBoundedFile(const QString &path, qint64 maxBytes, QByteArray &bytes, QString &why);

} // namespace orvada
