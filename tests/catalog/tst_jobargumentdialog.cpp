// The job argument dialog (what getArgument returns after each way of closing) and the job
// values form, built from their designer forms.

#include "catalog/ui/jobargumentdialog.h"
#include "catalog/ui/jobvaluesdisplayform.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace {

// Looks the editor up by its object name, so renaming the widget in the designer form breaks these
// tests. findChild gives null when nothing matches, and the callers use the result unchecked.
QPlainTextEdit *editor(JobArgumentDialog &dialog)
{
    return dialog.findChild<QPlainTextEdit *>(QStringLiteral("textEdit"));
}

// Goes through the button box, because the standard buttons are known by role there and need no
// object names of their own. button() gives null for a button the form lacks, which form() checks
// for Ok and Cancel.
QPushButton *standardButton(JobArgumentDialog &dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which);
}

} // namespace

class TstJobArgumentDialog : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void closing_data();
    void closing();
    void modalCancelKeepsArgument();
    void defaultConstructed();
    void valuesForm();
};

void TstJobArgumentDialog::form()
{
    JobArgumentDialog dialog(nullptr, QStringLiteral("3;0x4807"));
    QCOMPARE(dialog.objectName(), QStringLiteral("JobArgumentDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Job argument"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label"))->text(),
        QStringLiteral("Job argument"));
    // Measured before any show(), so this is the size set during construction and not one adjusted
    // by a window manager.
    QCOMPARE(dialog.size(), QSize(400, 300));
    QCOMPARE(editor(dialog)->toPlainText(), QStringLiteral("3;0x4807"));
    QCOMPARE(editor(dialog)->font().pointSize(), 10);
    QCOMPARE(dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->orientation(),
        Qt::Vertical);
    QVERIFY(standardButton(dialog, QDialogButtonBox::Ok));
    QVERIFY(standardButton(dialog, QDialogButtonBox::Cancel));
    // With no way of closing yet taken, the argument is still the text given to the constructor.
    QCOMPARE(dialog.getArgument(), QStringLiteral("3;0x4807"));
}

void TstJobArgumentDialog::closing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how"); // "ok", "cancel", "close"
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("result");
    // Has to equal the text closing() passes to the constructor, since the two rejecting rows
    // expect it back in place of "changed".
    const QString original = QStringLiteral("3;0x4807;0x4300");
    QTest::newRow("cancel") << QStringLiteral("changed") << QStringLiteral("cancel") << original
                            << int(QDialog::Rejected);
    QTest::newRow("window closed") << QStringLiteral("changed") << QStringLiteral("close")
                                   << original << int(QDialog::Rejected);
    QTest::newRow("ok") << QStringLiteral("1;TMOT") << QStringLiteral("ok")
                        << QStringLiteral("1;TMOT") << int(QDialog::Accepted);
    // An accepted empty text counts as an answer: the result is empty and does not fall back to
    // the original.
    QTest::newRow("ok, emptied") << QString() << QStringLiteral("ok") << QString()
                                 << int(QDialog::Accepted);
    QTest::newRow("ok, line breaks") << QStringLiteral("a\nb\n") << QStringLiteral("ok")
                                     << QStringLiteral("a\nb\n") << int(QDialog::Accepted);
}

void TstJobArgumentDialog::closing()
{
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(QString, expected);
    QFETCH(int, result);
    JobArgumentDialog dialog(nullptr, QStringLiteral("3;0x4807;0x4300"));
    // The dialog has to be on screen first, or the later check that it is no longer visible would
    // pass without any closing.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    editor(dialog)->setPlainText(typed);
    // Every value other than "ok" and "cancel" ends in close(), so a misspelt row would run as a
    // window close.
    if (how == QLatin1String("ok"))
        QTest::mouseClick(standardButton(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    else if (how == QLatin1String("cancel"))
        QTest::mouseClick(standardButton(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    else
        dialog.close();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
    QCOMPARE(dialog.getArgument(), expected);
}

void TstJobArgumentDialog::modalCancelKeepsArgument()
{
    // As the plot window uses it: run modally, then read the argument back.
    JobArgumentDialog dialog(nullptr, QStringLiteral("0A2C0A3C"));
    // exec() blocks until the dialog is closed, so the typing and the click are queued beforehand.
    // The zero timer fires once the dialog's own event loop runs.
    QTimer::singleShot(0, &dialog, [&] {
        editor(dialog)->setPlainText(QStringLiteral("typed but cancelled"));
        standardButton(dialog, QDialogButtonBox::Cancel)->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(dialog.getArgument(), QStringLiteral("0A2C0A3C"));
}

void TstJobArgumentDialog::defaultConstructed()
{
    JobArgumentDialog dialog;
    QVERIFY(!dialog.parent());
    QCOMPARE(dialog.getArgument(), QString());
    QCOMPARE(editor(dialog)->toPlainText(), QString());
    // reject before accept among the dialog's own meta-methods
    const QMetaObject *mo = dialog.metaObject();
    // indexOfMethod() gives -1 for an unknown method, which would pass this comparison. The next
    // check excludes that, and it also shows that reject() is declared by the dialog itself,
    // because inherited methods lie below methodOffset().
    QVERIFY(mo->indexOfMethod("reject()") < mo->indexOfMethod("accept()"));
    QVERIFY(mo->indexOfMethod("reject()") >= mo->methodOffset());
}

void TstJobArgumentDialog::valuesForm()
{
    JobValuesDisplayForm form;
    QCOMPARE(form.objectName(), QStringLiteral("JobValuesDisplayForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(form.size(), QSize(400, 300));
    QVERIFY(form.findChild<QTextEdit *>(QStringLiteral("textEdit")));
}

// Widgets need a QApplication, which this main creates. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstJobArgumentDialog)
#include "tst_jobargumentdialog.moc"
