// Grabs the ECU job browser (MSD80 with a custom job selected, and GS19 with a block job) and the
// custom job form over the sample ECU set into <folder>/browser-*.png. Works in a temporary
// working folder; run it under a real display (e.g. xvfb-run).

#include "core/appsettings.h"
#include "catalog/ui/ecujoblistwindow.h"
#include "catalog/ui/managecustomjobform.h"
#include "core/translationmgr.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>

namespace {

// Builds a throwaway working folder from the sample ECU files, a job list and a custom job file,
// then shows the job browser and the custom job form in it and grabs each state as a PNG. The
// order in main() matters: the current folder and the settings path are switched first, because
// the files that follow are written under relative paths. Loading goes on in the event loop, so
// waitUntil() polls for rows in the list, and settle() lets the widget finish painting before each
// grab. A picture that cannot be saved is counted and the run goes on.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Tests the condition once more after the time is up, so a change made in the last round still
// counts. The short sleep keeps the loop from spinning, as processEvents() returns at once when
// nothing is pending.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return done();
}

// Painting offers no condition to wait for, so this runs a fixed 20 rounds: at least 200 ms of
// sleep, plus up to about 20 ms of events per round.
void settle()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The raw string starts directly with the XML declaration, which must be the first thing in a
// document. The escaped ampersand is read as a plain one, so main() looks for "Engine temperatures
// & speed".
const char *const CustomJobs = R"(<?xml version="1.0" encoding="UTF-8"?>
<customjobs>
 <customjob ecu="MSD80">
  <jobname>STATUS_MESSWERTBLOCK_LESEN</jobname>
  <virtualname>SET_1</virtualname>
  <comment>Engine temperatures &amp; speed</comment>
  <argument>3;0x4807;0x4300;0x4301</argument>
 </customjob>
 <customjob ecu="GS19">
  <jobname>STATUS_BLOCK_LESEN</jobname>
  <virtualname>SET_1</virtualname>
  <comment>Gearbox block</comment>
  <argument>3;JA;ID</argument>
 </customjob>
</customjobs>
)";

// Selects the first row whose text matches exactly. Without a match it returns -1 and leaves the
// current row as it was.
int selectRow(QListWidget *list, const QString &text)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == text) {
            list->setCurrentRow(i);
            return i;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    // Comes before the first use of AppSettings::instance(), so the value set next goes to the
    // temporary file.
    AppSettings::setFilePathForTesting(work.filePath(QStringLiteral("morva.ini")));
    // The browser is not told which ECU to show at first; this stored value stands for the user's
    // last choice.
    AppSettings::instance().setValue(SettingsKeys::WindowsLastPlotEcu, QStringLiteral("MSD80"));

    const QDir sampleDir(QStringLiteral(MORVA_BIN_DIR "/ecu"));
    QDir().mkpath(QStringLiteral("ecu"));
    QStringList names;
    for (const QFileInfo &prg :
        sampleDir.entryInfoList({QStringLiteral("*.prg")}, QDir::Files, QDir::Name)) {
        // The windows work on copies, so the sample folder itself stays as it is.
        QFile::copy(prg.absoluteFilePath(), QStringLiteral("ecu/") + prg.fileName());
        names << prg.completeBaseName();
    }
    if (names.isEmpty()) {
        std::fprintf(stderr, "no sample ECUs in %s\n", MORVA_BIN_DIR "/ecu");
        return 1;
    }
    writeFile(QStringLiteral("jobs/eculist.txt"), names.join(QLatin1Char('\n')).toUtf8() + '\n');
    writeFile(QStringLiteral("config/customjobs.xml"), CustomJobs);
    TranslationMgr::instance();

    int failures = 0;
    auto save = [&](QWidget *widget, const QString &name) {
        settle();
        const QString path = outDir + QLatin1Char('/') + name;
        if (!widget->grab().save(path)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
    };

    {
        // The block ends the browser's life before the form is created, so the two never exist
        // side by side.
        EcuJobListWindow browser(nullptr);
        browser.resize(560, 620);
        browser.show();
        auto *list = browser.findChild<QListWidget *>(QStringLiteral("listJobs"));
        if (!waitUntil([&] { return list->count() > 0; }, 10000)) {
            std::fprintf(stderr, "ECU list did not load\n");
            return 1;
        }
        // The custom job is listed under its comment, not under its virtual name SET_1.
        selectRow(list, QStringLiteral("Engine temperatures & speed"));
        save(&browser, QStringLiteral("browser-ecujobs-custom.png"));
        selectRow(list, QStringLiteral("STATUS_MESSWERTBLOCK_LESEN"));
        save(&browser, QStringLiteral("browser-ecujobs-prgjob.png"));
        browser.selectEcu(QStringLiteral("GS19"));
        // The jobs of the newly selected ECU are read on the thread pool.
        waitUntil(
            [&] {
                // Waits for the very row that is selected next, since a filled list could still be
                // the one of MSD80.
                return !list->findItems(QStringLiteral("FS_LESEN"), Qt::MatchExactly).isEmpty();
            },
            10000);
        selectRow(list, QStringLiteral("FS_LESEN"));
        save(&browser, QStringLiteral("browser-ecujobs-gs19.png"));
        browser.resize(510, 388); // the size the main window first gives it
        save(&browser, QStringLiteral("browser-ecujobs-small.png"));
        // The window refuses to close; hide it so the destructor runs on a hidden widget.
        browser.hide();
    }
    {
        ManageCustomJobForm form(nullptr);
        form.show();
        save(&form, QStringLiteral("browser-customjobs.png"));
    }
    return failures == 0 ? 0 : 1;
}
