#pragma once

#include <QString>

// The file-open dialog the window knows as CommonDialog1: it keeps its title, filter and file
// name from one opening to the next. Behind an interface so tests can script it.
class FileDialog
{
public:
    virtual ~FileDialog() = default;

    virtual void setDialogTitle(const QString &title) = 0;
    // Pairs of description and pattern, separated by bars: "Map Documents (*.gvd)|*.gvd".
    virtual void setFilter(const QString &filter) = 0;
    // Modal; returns when the user has closed the dialog.
    virtual void showOpen() = 0;
    // The full path chosen at the last opening; the empty text when it was cancelled.
    virtual QString fileName() const = 0;
};
