#include "ediabas_setup/ui/ediabasconfigform.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("EdiabasConfigForm", text);
}

QLabel *newStyledLabel(const QString &text, const char *style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QLatin1String(style));
    return label;
}

} // namespace

QLabel *EdiabasConfigForm::newFileLabel(QWidget *parent)
{
    return newStyledLabel(QString(), "color: rgba(128,128,128,180); font-style: italic;", parent);
}

QLabel *EdiabasConfigForm::newHintLabel(QWidget *parent)
{
    QLabel *hint
        = newStyledLabel(QString(), "color: #2e7d32; font-size: 9pt; font-weight: bold;", parent);
    hint->setObjectName(QStringLiteral("autoDetectHint"));
    hint->hide();
    return hint;
}

QLabel *EdiabasConfigForm::newNoteLabel(const QString &text, QWidget *parent)
{
    return newStyledLabel(text, "color: rgba(128,128,128,180); font-size: 9pt;", parent);
}

QBoxLayout *EdiabasConfigForm::newButtonRow(
    QWidget *parent, QPushButton **apply, QPushButton **close)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    *apply = new QPushButton(tr("Apply"), parent);
    (*apply)->setObjectName(QStringLiteral("btnApply"));
    (*apply)->setDefault(true);
    *close = new QPushButton(tr("Close"), parent);
    (*close)->setObjectName(QStringLiteral("btnClose"));
    row->addWidget(*apply);
    row->addWidget(*close);
    return row;
}

void EdiabasConfigForm::showHint(QLabel *hint, const QString &port, const QString &filePort)
{
    if (port.isEmpty() || port.compare(filePort, Qt::CaseInsensitive) == 0) {
        hint->hide();
        return;
    }
    hint->setText(tr("ℹ Auto-detected adapter: %1 was selected based on connected USB serial "
                     "devices. Click Apply to "
                     "save this change.")
                      .arg(port));
    hint->show();
}

int EdiabasConfigForm::resultOnClose(
    QDialog *dialog, int result, bool userChanged, const std::function<void()> &apply)
{
    if (result != QDialog::Rejected || !userChanged)
        return result;
    apply();
    if (dialog->result() == QDialog::Accepted)
        return -1;
    const QMessageBox::StandardButton answer = QMessageBox::question(dialog, dialog->windowTitle(),
        tr("Your changes were not saved. Close anyway and discard them?"),
        QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    return answer == QMessageBox::Discard ? int(QDialog::Rejected) : -1;
}
