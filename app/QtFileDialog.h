#pragma once

#include "app/FileDialog.h"

#include <QStringList>

class QFileDialog;
class QLineEdit;
class QWidget;
class SelectAllOnFocus;

// Qt's own file dialog, one object kept for the window's life, so its folder and the last
// file chosen are preselected at the next opening. GUI thread only.
class QtFileDialog : public FileDialog
{
public:
    // The dialog is a child of parent, which must outlive this adapter.
    explicit QtFileDialog(QWidget *parent);

    void setDialogTitle(const QString &title) override;
    void setFilter(const QString &filter) override;
    void showOpen() override;
    QString fileName() const override;

    QFileDialog *dialog() const { return m_dialog; }

private:
    void selectNameWhenFocused();
    void closeCompletions();

    QFileDialog *m_dialog;
    QLineEdit *m_nameField; // the dialog's, if its layout has one
    SelectAllOnFocus *m_nameSelection = nullptr; // a child of the field
    QString m_title;
    QString m_filter;
    QString m_fileName;
    QString m_lastChosen;
};

// "Description|pattern|..." as Qt's name filters: "Description (pattern)", patterns
// separated by blanks; a description that already ends in its patterns is kept as it is.
QStringList toNameFilters(const QString &filter);
