#include "ComboBox.h"

#include "components/RuntimeError.h"

#include <QKeyEvent>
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
    lineEdit()->installEventFilter(this);
    connect(this, &QComboBox::activated, this, &ComboBox::userActivated);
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

bool ComboBox::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the field may make QComboBox select an entry of that text and report it as
    // activated; that is not a pick from the list.
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_isEnterPressed = true;
            lineEdit()->event(event);
            m_isEnterPressed = false;
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void ComboBox::userActivated()
{
    if (!m_isEnterPressed)
        emit Click();
}
