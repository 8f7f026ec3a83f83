#pragma once

#include "app/MessageBox.h"

class QWidget;

// A QMessageBox over the window; its title is left to the platform.
class QtMessageBox : public MessageBox
{
public:
    // parent must outlive this adapter.
    explicit QtMessageBox(QWidget *parent);

    void show(const QString &text) override;

private:
    QWidget *m_parent;
};
