/*
 * Runs a fresh modal box for each message.
 */
#include "QtMessageBox.h"

#include <QMessageBox>

QtMessageBox::QtMessageBox(QWidget *parent) : m_parent(parent) { }

void QtMessageBox::show(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, m_parent);
    // Left to itself, Qt guesses the format and could render a text as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
