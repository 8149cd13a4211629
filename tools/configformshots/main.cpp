// The two source configuration forms as a user opens them: started like morva in a temporary
// working folder that holds the shipped sensor and device definitions, a PLX chain of five sensors
// and the inputs of three Innovate devices (appended as a running source appends them), it
// triggers "PLX Config" and "Innovate Config" in the main window's menu, selects a row with an
// interesting unit list in each, and saves <folder>/plxconfigform.png, innovateconfigform.png and
// the whole main window (configforms-main.png).

#include "common/userdrive.h"
#include "sources/innovatemtsextconfig.h"
#include "sources/plxsensorconf.h"
#include "sources/plxsensorconfigmanager.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListView>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

QMdiSubWindow *newestChild(MainWindow &window)
{
    return window.getSubWindowList().value(window.getSubWindowList().size() - 1);
}

bool copyDefinitions(const QString &to)
{
    QDir().mkpath(to + QStringLiteral("/config"));
    bool ok = true;
    for (const char *name : {"PLXSensors.xml", "DeviceDefs.xml", "SensorDefs.xml"}) {
        const QString file = QStringLiteral("/config/") + QLatin1String(name);
        ok = QFile::copy(QStringLiteral(MORVA_BIN_DIR) + file, to + file) && ok;
    }
    return ok;
}

// Opens the form of action, selects row in its list and saves the child window.
bool openAndSave(MainWindow &window, const char *action, int row, const QString &path)
{
    window.findChild<QAction *>(QLatin1String(action))->trigger();
    QMdiSubWindow *sub = newestChild(window);
    auto *list = sub->widget()->findChild<QListView *>(QStringLiteral("listView"));
    if (!list || list->model()->rowCount() <= row) {
        std::printf("FAILED: %s lists %d rows\n", action, list ? list->model()->rowCount() : -1);
        return false;
    }
    const QModelIndex index = list->model()->index(row, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    QTest::qWait(300);
    for (int r = 0; r < list->model()->rowCount(); ++r)
        std::printf("  %s\n", qPrintable(list->model()->index(r, 0).data().toString()));
    return userdrive::save(sub, path);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = userdrive::outputFolder(argc, argv);
    QTemporaryDir work;
    if (!copyDefinitions(work.path())) {
        std::printf("FAILED: the shipped definitions are not in %s/config\n", MORVA_BIN_DIR);
        return 1;
    }
    QDir::setCurrent(work.path());
    userdrive::startLikeMorva(app);

    PLXSensorConfigManager plx;
    plx.writeConfig({PLXSensorConf(0, 0, 1), PLXSensorConf(1, 0, 0), PLXSensorConf(1, 1, 1),
        PLXSensorConf(4, 0, 1), PLXSensorConf(40, 0, 0)});
    InnovateMTSExtConfig innovate;
    innovate.load();
    innovate.addNewConfig(QStringLiteral("LM-2 1"), QStringLiteral("LM-2"));
    innovate.addNewConfig(QStringLiteral("SSI4 2"), QStringLiteral("SSI4"));
    innovate.addNewConfig(QStringLiteral("TC-4 3"), QStringLiteral("TC-4"));

    int failures = 0;
    auto window = userdrive::showMainWindow(QSize(1400, 900));
    failures
        += !openAndSave(*window, "actionPLX_Config", 3, out + QStringLiteral("/plxconfigform.png"));
    failures += !openAndSave(
        *window, "actionInnovate_Config", 1, out + QStringLiteral("/innovateconfigform.png"));
    failures += !userdrive::save(window.get(), out + QStringLiteral("/configforms-main.png"));
    std::printf("%s\n", failures ? "FAILED" : "done");
    return failures;
}
