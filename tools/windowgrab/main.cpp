// Grabs the ECU detection window before and after a scripted detection and the custom expressions window
// over a sample file, filtered, into <folder>/ecudetectwindow-idle.png, ecudetectwindow.png and
// customexpressionswindow.png. Run it under a real display (e.g. xvfb-run).

#include "execution/ui/customexpressionswindow.h"
#include "execution/ui/ecudetectwindow.h"
#include "execution/ediabaslibraryloader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

// Two small helpers serve one straight run: one puts sample text on disk, the other keeps Qt's
// event loop turning until a condition holds or time runs out. The run prepares a scratch folder,
// loads the library, then opens, drives and photographs each window in turn. Each input is written
// before the code that depends on it starts. Failed saves and a detection timeout add to one
// counter that decides the exit status, while a failed library load ends the run at once.
bool writeFile(const QString &path, const QByteArray &content)
{
    // QFile does not create folders, so opening config/customexpressions.xml in the empty scratch
    // folder would fail without this.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents returns at once when nothing is pending, so the sleep keeps the loop from
        // spinning.
        QThread::msleep(10);
    }
    // Asked again, so a condition met during the last pass counts even if the time is up.
    return done();
}

// LAMBDA_AVG and GEAR_RATIO have no unit and TORQUE_NM is a bare name without arithmetic, so the
// list shows those forms too.
const char *const Expressions = R"(<?xml version="1.0" encoding="UTF-8"?>
<expressions>
  <customexpression><ecu>D50M57A0</ecu><job>STATUS_MESSWERTBLOCK_LESEN</job>
    <result><resultname>BOOST_BAR</resultname><expression>STAT_LADEDRUCK_WERT / 1000</expression><unit>bar</unit></result>
    <result><resultname>RAIL_MPA</resultname><expression>STAT_RAILDRUCK_WERT / 10</expression><unit>MPa</unit></result>
    <result><resultname>EGT_F</resultname><expression>STAT_ABGASTEMP_WERT * 1.8 + 32</expression><unit>F</unit></result>
  </customexpression>
  <customexpression><ecu>MSD80</ecu><job>STATUS_MESSWERTBLOCK_LESEN</job>
    <result><resultname>POWER_KW</resultname><expression>STAT_MOTORDREHZAHL_WERT * STAT_DREHMOMENT_WERT / 9549</expression><unit>kW</unit></result>
    <result><resultname>LAMBDA_AVG</resultname><expression>(STAT_LAMBDA1_WERT + STAT_LAMBDA2_WERT) / 2</expression></result>
    <result><resultname>IAT_F</resultname><expression>STAT_ANSAUGLUFTTEMPERATUR_WERT * 1.8 + 32</expression><unit>F</unit></result>
  </customexpression>
  <customexpression><ecu>GS19</ecu><job>STATUS_GETRIEBE</job>
    <result><resultname>OIL_F</resultname><expression>STAT_GETRIEBEOELTEMPERATUR_WERT * 1.8 + 32</expression><unit>F</unit></result>
    <result><resultname>SLIP</resultname><expression>STAT_TURBINE_WERT - STAT_MOTOR_WERT</expression><unit>rpm</unit></result>
    <result><resultname>GEAR_RATIO</resultname><expression>STAT_EINGANG_WERT / STAT_AUSGANG_WERT</expression></result>
    <result><resultname>TORQUE_NM</resultname><expression>STAT_MOMENT_WERT</expression><unit>Nm</unit></result>
  </customexpression>
</expressions>
)";

// A closing parenthesis directly followed by a double quote ends this raw string, so an error text
// such as "FAILED (19)" would need a custom delimiter.
const char *const Script = R"({"jobs": [
  {"ecu": "D_0012", "job": "INITIALISIERUNG", "runs": [{"states": [0, 3], "errorCode": 19,
   "errorText": "IFH-0009: NO RESPONSE FROM CONTROLUNIT"}]},
  {"ecu": "D_MOTOR", "job": "INITIALISIERUNG", "runs": [{"states": [0, 0, 1], "variant": "MSD80"}]}
]})";

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Made absolute before the current directory changes below; a relative folder argument would
    // otherwise resolve inside the temporary one.
    const QString out
        = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp")).absolutePath();
    QTemporaryDir work;
    QDir::setCurrent(work.path());

    int failures = 0;

    // Detection: the first ECU fails, the second answers.
    writeFile(work.filePath(QStringLiteral("script.json")), Script);
    // Set before the load, so the variable is already there for code that runs while the library
    // loads.
    qputenv("EDIABAS_SIM_SCRIPT", work.filePath(QStringLiteral("script.json")).toLocal8Bit());
    const EdiabasLibraryLoader::Result loaded
        = EdiabasLibraryLoader::loadAtStartup(QStringLiteral(MORVA_BIN_DIR));
    if (!loaded.loaded) {
        std::fprintf(stderr, "EDIABAS stand-in not loaded: %s\n", qPrintable(loaded.errorText));
        return 1;
    }
    EcuDetectWindow detect;
    detect.show();
    // The condition is never true, so this is a plain 200 ms pause with events running, in which
    // the window can paint.
    waitUntil([] { return false; }, 200);
    const QString idlePng = out + QStringLiteral("/ecudetectwindow-idle.png");
    failures += detect.grab().save(idlePng) ? 0 : 1;
    detect.findChild<QPushButton *>(QStringLiteral("detectButton"))->click();
    // A null thread means finished, so click() must have started it before returning, or the wait
    // ends immediately. A timeout counts as a failure, yet the picture is still taken.
    if (!waitUntil([&] { return !detect.detectionThread(); }, 30000)) {
        std::fprintf(stderr, "detection did not finish\n");
        ++failures;
    }
    waitUntil([] { return false; }, 200);
    const QString detectPng = out + QStringLiteral("/ecudetectwindow.png");
    failures += detect.grab().save(detectPng) ? 0 : 1;

    // Expressions: filtered down to some rows.
    writeFile(work.filePath(QStringLiteral("config/customexpressions.xml")), Expressions);
    CustomExpressionsWindow expressions;
    expressions.show();
    // The sample names EGT_F, IAT_F and OIL_F end in a capital F, so keeping them relies on a
    // match that ignores case.
    expressions.findChild<QLineEdit *>(QStringLiteral("filterEdit"))->setText(QStringLiteral("_f"));
    waitUntil([] { return false; }, 200);
    const QString expressionsPng = out + QStringLiteral("/customexpressionswindow.png");
    failures += expressions.grab().save(expressionsPng) ? 0 : 1;

    std::printf(
        "%s\n%s\n%s\n", qPrintable(idlePng), qPrintable(detectPng), qPrintable(expressionsPng));
    return failures == 0 ? 0 : 1;
}
