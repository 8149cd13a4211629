// A new user's look at the settings, driven through the real main window: start as morva starts
// (fresh install), pick MSD80 in the job browser, open "Settings...", read the services page and
// the EDIABAS page (the stand-in library is loaded), run Test connection, point the ECU folder at
// a second sample folder (written beside the program: a smaller MSD80) and apply; the job browser
// must then read MSD80 from that folder. Saves <folder>/services.png, ediabas.png,
// testconnection.png, ediabas-edited.png and jobbrowser-before.png / jobbrowser-after.png.
// Run it under a display (xvfb-run), from a copy of the program folder.

#include "catalog/prgutils.h"
#include "common/userdrive.h"
#include "shell/ui/settingsdialog.h"
#include "prgwriter.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

int g_failures = 0;

void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    g_failures += ok ? 0 : 1;
}

QString labelText(QWidget *parent, const char *name)
{
    auto *label = parent->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// The second sample folder: MSD80 with three jobs only.
bool writeSecondSampleFolder(const QString &folder)
{
    QDir().mkpath(folder);
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("DME MSD80 (second sample set)"));
    writer.addInfoLine(QStringLiteral("ORIGIN:settingscheck"));
    for (const char *job : {"IDENT", "STATUS_MOTORDREHZAHL", "STATUS_KUEHLMITTELTEMPERATUR"}) {
        PrgWriterJob entry{
            QLatin1String(job), {}, {QStringLiteral("From the second sample folder")}, {}, {}};
        entry.results.append(PrgWriterField{
            QStringLiteral("JOB_STATUS"), QStringLiteral("string"), QStringLiteral("OKAY")});
        writer.addJob(entry);
    }
    QString error;
    if (!writer.writeFile(QDir(folder).filePath(QStringLiteral("MSD80.prg")), &error)) {
        std::printf("FAILED: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

QStringList jobNames(QListWidget *jobs)
{
    QStringList names;
    for (int i = 0; i < jobs->count(); ++i)
        names << jobs->item(i)->data(Qt::UserRole).toString();
    return names;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    userdrive::startLikeMorva(app);
    const QString out = userdrive::outputFolder(argc, argv);

    auto window = userdrive::showMainWindow(QSize(1400, 900));
    QListWidget *jobs = userdrive::pickEcu(*window, QStringLiteral("MSD80"));
    if (!jobs)
        return 1;
    QWidget *browser = window->getSubWindowList().first();
    std::printf("job browser before: %s, %d jobs\n", qPrintable(labelText(browser, "lblEcuPath")),
        int(jobs->count()));
    userdrive::save(browser, out + QStringLiteral("/jobbrowser-before.png"));
    const int jobsBefore = jobs->count();

    const QString second
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ecu-second"));
    check(writeSecondSampleFolder(second), "second sample folder written");

    window->findChild<QAction *>(QStringLiteral("actionSerial_Port_2"))->trigger();
    SettingsDialog *dialog = window->settingsDialog();
    check(dialog, "Settings... opened the dialog");
    if (!dialog)
        return 1;
    auto *sub = qobject_cast<QMdiSubWindow *>(dialog->parentWidget());
    sub->resize(800, 540);
    QTest::qWait(1300); // one poll of the services page
    for (const char *name : {"wsStatus", "dbStatus", "runnerStatus", "loggingStatus", "mcpStatus"})
        std::printf("  %s: %s\n", name, qPrintable(labelText(dialog, name)));
    userdrive::save(sub, out + QStringLiteral("/services.png"));

    dialog->findChild<QListWidget *>(QStringLiteral("categoryList"))->setCurrentRow(1);
    QTest::qWait(300);
    const QString loaded = labelText(dialog, "ediabasLoadedLabel");
    std::printf("EDIABAS page:\n%s\n  interface %s, port %s\n  ECU path %s %s\n",
        qPrintable(loaded), qPrintable(labelText(dialog, "lblInterfaceValue")),
        qPrintable(labelText(dialog, "lblComPortValue")),
        qPrintable(dialog->findChild<QLineEdit *>(QStringLiteral("lineEcuPath"))->text()),
        qPrintable(labelText(dialog, "ecuPathSourceLabel")));
    check(loaded.startsWith(QLatin1String("Currently loaded: EdiabasLib  v")),
        "the stand-in is reported as EdiabasLib");
    check(loaded.contains(QDir::toNativeSeparators(
              QCoreApplication::applicationDirPath() + QStringLiteral("/ediabaslib/"))),
        "its path is the one beside the program");
    userdrive::save(sub, out + QStringLiteral("/ediabas.png"));

    // Test connection: the report is photographed and read, then dismissed.
    QString report;
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !report.isEmpty())
            return;
        report = box->text();
        userdrive::save(box, out + QStringLiteral("/testconnection.png"));
        box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    dialog->findChild<QAction *>(QStringLiteral("actionTestConnection"))->trigger();
    answer.stop();
    std::printf("Test connection said:\n%s\n", qPrintable(report));
    check(report.startsWith(QLatin1String("EDIABAS initialized successfully.")),
        "the connection test succeeded");

    auto *line = dialog->findChild<QLineEdit *>(QStringLiteral("lineEcuPath"));
    line->clear();
    QTest::keyClicks(line, QDir::toNativeSeparators(second));
    userdrive::save(sub, out + QStringLiteral("/ediabas-edited.png"));
    QTest::mouseClick(
        dialog->findChild<QPushButton *>(QStringLiteral("applyButton")), Qt::LeftButton);
    check(QTest::qWaitFor([&window] { return !window->settingsDialog(); }, 3000),
        "Apply closed the dialog");

    check(QDir(PRGUtils::instance()->getEcuPath()) == QDir(second),
        "the reader of ECU files uses the second folder");
    const bool reloaded = QTest::qWaitFor(
        [jobs] {
            return jobNames(jobs)
                == QStringList{"IDENT", "STATUS_MOTORDREHZAHL", "STATUS_KUEHLMITTELTEMPERATUR"};
        },
        8000);
    std::printf("job browser after: %s, %d jobs (was %d): %s\n",
        qPrintable(labelText(browser, "lblEcuPath")), int(jobs->count()), jobsBefore,
        qPrintable(jobNames(jobs).join(QStringLiteral(", "))));
    check(reloaded, "the job browser lists MSD80's jobs from the second folder");
    check(labelText(browser, "lblEcuPath").contains(QLatin1String("ecu-second")),
        "the job browser names the second folder");
    userdrive::save(browser, out + QStringLiteral("/jobbrowser-after.png"));

    window->close();
    window.reset();
    std::printf("closed; %d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
