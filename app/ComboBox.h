#pragma once

#include <QComboBox>

// An editable, unsorted combo box whose Click is raised only when the program sets the
// selected index (every time, at once, inside the call) and when the user picks an entry;
// never on clearing, inserting, typing, Enter or leaving the field. Typed text is never
// added to the list. GUI thread only.
class ComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ComboBox(QWidget *parent = nullptr);

    // Removes every entry and empties the text.
    void clearList();
    // Inserts at position, 0 to the number of entries; selects nothing and keeps the text.
    void insertEntry(const QString &text, int position);
    // Selects the entry at index, 0 to the number of entries less one, and raises Click.
    void setSelectedIndex(int index);
    // The text of the editable field: the entry selected last, or what the user typed.
    QString text() const;

signals:
    void Click();
};
