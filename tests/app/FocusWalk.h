#pragma once

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>

// The controls the keyboard focus visits on the given number of Tab presses, by object name; a
// control's inner part (the combo box's field) stands for the control.
inline QStringList tabOrder(int presses)
{
    QStringList visited;
    for (int i = 0; i < presses; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        while (focus && focus->objectName().isEmpty())
            focus = focus->parentWidget();
        visited << (focus ? focus->objectName() : QStringLiteral("none"));
    }
    return visited;
}
