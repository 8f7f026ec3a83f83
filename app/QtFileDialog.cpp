#include "QtFileDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>

// Selects the whole text of a line edit the next time it takes the focus, once.
class SelectAllOnFocus : public QObject
{
public:
    using QObject::QObject;
    void arm() { m_isArmed = true; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_isArmed && event->type() == QEvent::FocusIn) {
            m_isArmed = false;
            if (auto *field = qobject_cast<QLineEdit *>(watched))
                field->selectAll();
        }
        return false;
    }

private:
    bool m_isArmed = false;
};

QStringList toNameFilters(const QString &filter)
{
    QStringList nameFilters;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString &description = parts[i];
        const QString patterns
            = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        if (description.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
            nameFilters << description;
        else
            nameFilters << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return nameFilters;
}

QtFileDialog::QtFileDialog(QWidget *parent) : m_dialog(new QFileDialog(parent))
{
    // Qt's own dialog looks and behaves the same on every desktop, and a typed path works.
    m_dialog->setOption(QFileDialog::DontUseNativeDialog);
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A name that is not a document is the page layout's to refuse, not the dialog's.
    m_dialog->setFileMode(QFileDialog::AnyFile);
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_nameField = m_dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (m_nameField) {
        m_nameSelection = new SelectAllOnFocus(m_nameField);
        m_nameField->installEventFilter(m_nameSelection);
    }
}

void QtFileDialog::setDialogTitle(const QString &title) { m_title = title; }

void QtFileDialog::setFilter(const QString &filter) { m_filter = filter; }

void QtFileDialog::showOpen()
{
    m_dialog->setWindowTitle(m_title);
    m_dialog->setNameFilters(toNameFilters(m_filter));
    if (!m_lastChosen.isEmpty())
        m_dialog->selectFile(m_lastChosen);
    selectNameWhenFocused();
    m_fileName.clear();
    const int answer = m_dialog->exec();
    closeCompletions();
    if (answer == QDialog::Accepted && !m_dialog->selectedFiles().isEmpty()) {
        m_fileName = m_dialog->selectedFiles().constFirst();
        m_lastChosen = m_fileName;
    }
}

QString QtFileDialog::fileName() const { return m_fileName; }

void QtFileDialog::selectNameWhenFocused()
{
    // The name preselected stands in the field unselected, the cursor after it, and a focus
    // that comes back with the window selects nothing: typed text would be appended to it.
    // The field takes the keys and its name is selected when the dialog has the focus, so
    // typing replaces it; the dialog may set the name again until then.
    if (!m_nameField)
        return;
    m_nameField->setFocus();
    m_nameField->selectAll();
    m_nameSelection->arm();
}

void QtFileDialog::closeCompletions()
{
    // A path typed and taken with Enter leaves the completion list of the name field open
    // once the dialog has gone: it would stay over the window and take the next click.
    for (QCompleter *completer : m_dialog->findChildren<QCompleter *>()) {
        if (QAbstractItemView *popup = completer->popup(); popup && popup->isVisible())
            popup->hide();
    }
}
