// Grabs the device bench windows as PNG files, for looking at their layouts with real traffic:
// two Innovate tester windows talking over a null-modem cable of pseudo-terminals (one plays the
// device, the other reads it as a client after both queries), and the 14Point7 tester and timing
// adjuster. Writes innovatetester-client.png, innovatetester-device.png, q14point7tester.png and
// q14point7adjuster.png into <folder>:
//   QT_QPA_PLATFORM=offscreen <build>/tools/sourcesshot/sourcesshot /tmp

#include "nullmodempair.h"
#include "sources/ui/innovatetesterwindow.h"
#include "sources/ui/q14point7settingsadjuster.h"
#include "sources/ui/q14point7testerwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <cstdio>

namespace {

bool save(QWidget &widget, const QString &path)
{
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

template <typename T> T *child(QWidget &window, const char *name)
{
    return window.findChild<T *>(QLatin1String(name));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: sourcesshot <folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The tester reads config/ of the working folder; an empty one keeps the shot independent of it.
    QTemporaryDir work;
    QDir::setCurrent(work.path());

    NullModemPair cable;
    if (!cable.isOpen()) {
        std::fprintf(stderr, "no pseudo-terminals: %s\n", qPrintable(cable.errorString()));
        return 1;
    }
    InnovateTesterWindow device;
    InnovateTesterWindow client;
    child<QLineEdit>(device, "txtComPort")->setText(cable.portA());
    child<QLineEdit>(client, "txtComPort")->setText(cable.portB());
    child<QCheckBox>(client, "chkMTSSimulate")->setChecked(false);
    device.move(0, 0);
    client.move(640, 0);
    device.show();
    client.show();
    child<QPushButton>(device, "btnStart")->click();
    child<QPushButton>(client, "btnStart")->click();
    QTextEdit *clientOut = child<QTextEdit>(client, "txtOut");
    auto printed = [clientOut](const char *text) {
        return clientOut->toPlainText().contains(QLatin1String(text));
    };
    bool talked = QTest::qWaitFor([&] { return printed("data response"); }, 5000);
    child<QPushButton>(client, "pushButton")->click();
    talked = QTest::qWaitFor([&] { return printed("query response:ce"); }, 5000) && talked;
    child<QPushButton>(client, "pushF3")->click();
    talked = QTest::qWaitFor([&] { return printed("query response:f3"); }, 5000) && talked;
    talked = QTest::qWaitFor([&] { return printed("Func:9raw value:145"); }, 5000) && talked;
    if (!talked)
        std::fprintf(
            stderr, "the two testers did not get through the queries and a decoded packet\n");
    child<QPushButton>(client, "btnStop")->click();
    child<QPushButton>(device, "btnStop")->click();
    child<QLineEdit>(client, "txtASC")->setText(QStringLiteral("MTXb"));
    bool ok = save(client, out.filePath(QStringLiteral("innovatetester-client.png"))) && talked;
    ok = save(device, out.filePath(QStringLiteral("innovatetester-device.png"))) && ok;

    Q14Point7TesterWindow tester;
    child<QLineEdit>(tester, "editPortName")->setText(QStringLiteral("/dev/ttyMISSING"));
    tester.show();
    child<QPushButton>(tester, "pushButton_2")->click();
    ok = save(tester, out.filePath(QStringLiteral("q14point7tester.png"))) && ok;

    Q14Point7SettingsAdjuster adjuster;
    child<QLineEdit>(adjuster, "editDataPause")->setText(QStringLiteral("40"));
    child<QLineEdit>(adjuster, "editReadTimeout")->setText(QStringLiteral("40"));
    adjuster.show();
    ok = save(adjuster, out.filePath(QStringLiteral("q14point7adjuster.png"))) && ok;
    return ok ? 0 : 1;
}
