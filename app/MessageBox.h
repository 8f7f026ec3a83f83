#pragma once

#include <QString>

// A modal message: one text, an OK button only, no icon, no title of the program's own.
// Behind an interface so tests can script it.
class MessageBox
{
public:
    virtual ~MessageBox() = default;

    // Returns when the user has closed it.
    virtual void show(const QString &text) = 0;
};
