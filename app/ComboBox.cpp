#include "ComboBox.h"

#include "components/RuntimeError.h"

#include <QCompleter>
#include <QLineEdit>

namespace {

// The platform's error for a property set to a value it does not take.
orvada::RuntimeError invalidPropertyValue()
{
    return orvada::RuntimeError(380, QStringLiteral("Invalid property value"));
}

orvada::RuntimeError invalidArgument()
{
    return orvada::RuntimeError(5, QStringLiteral("Invalid procedure call or argument"));
}

} // namespace

ComboBox::ComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // QComboBox also reports as activated an entry whose text matches what was typed (in any
    // case), on Enter, on leaving the field and on a completion; none of these is a pick. Cut
    // off where it hears of them, whichever way the key came (to the box or to its field),
    // what is left are the picks: a choice in the open list, the arrow keys and the wheel.
    disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    if (QCompleter *completer = lineEdit()->completer())
        disconnect(completer, nullptr, this, nullptr);
    connect(this, &QComboBox::activated, this, &ComboBox::Click);
}

void ComboBox::clearList()
{
    clear();
    clearEditText();
}

void ComboBox::insertEntry(const QString &text, int position)
{
    if (position < 0 || position > count())
        throw invalidArgument();
    const bool wasEmpty = count() == 0;
    const QString typed = currentText();
    insertItem(position, text);
    // QComboBox selects the first entry put into an empty list; ours selects nothing.
    if (wasEmpty) {
        setCurrentIndex(-1);
        setEditText(typed);
    }
}

void ComboBox::setSelectedIndex(int index)
{
    if (index < 0 || index >= count())
        throw invalidPropertyValue();
    setCurrentIndex(index);
    emit Click();
}

QString ComboBox::text() const { return currentText(); }
