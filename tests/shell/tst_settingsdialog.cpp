// The settings dialog offscreen, over a settings file of its own: the EDIABAS page with a fake
// module inspector (an EdiabasLib or BMW library "mapped" from a temporary folder, with its real
// configuration files there), the connection test on a scripted EDIABAS API shared with a real job
// runner, Apply with its writes and their failures, and the services page over a real database
// writer, a real runner and a server that really listens on 127.0.0.1. Message boxes are answered
// as they open; folders are "opened" through a recording opener.

#include "boxanswerer.h"
#include "core/jobqueue.h"
#include "core/backgroundservice.h"
#include "core/unitsystem.h"
#include "ediabas_setup/ediabaslibconfigfile.h"
#include "shell/ui/settingsdialog.h"
#include "execution/crunner.h"
#include "execution/qrunnerthread.h"
#include "fakebrowserlauncher.h"
#include "fakeediabasapi.h"
#include "fakemoduleinspector.h"
#include "fakeserialportlister.h"
#include "logging/databaseworker.h"
#include "logging/sessiondatabase.h"
#include "mockserialdevice.h"
#include "namedchild.h"
#include "platform/ediabasinstalllayout.h"
#include "settingsfolder.h"
#include "textcontrast.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

#include <cmath>

namespace {

using Button = QMessageBox::StandardButton;

// A server that really listens on 127.0.0.1 behind the services page's interface.
class ListeningService : public QObject, public BackgroundService
{
public:
    // One newConnection signal can stand for several waiting clients, so the loop takes sockets
    // until none is left. Each accepted socket stays counted until requestStop().
    ListeningService()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_clients << socket;
        });
    }
    // The state is asked of the socket itself and not kept in a flag. A start that fails because
    // the port is taken therefore reads as Stopped without further work.
    State state() const override
    {
        return m_server.isListening() ? State::Listening : State::Stopped;
    }
    // The port comes from the server, so it is right even after a start on port 0, where the
    // system chooses one. While stopped there is no address.
    QString address() const override
    {
        return m_server.isListening()
            ? QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_server.serverPort())
            : QString();
    }
    int clientCount() const override { return int(m_clients.size()); }
    // The result of listen() is not reported here; a caller learns of a failure through state(),
    // which is what the dialog's rows are tested for.
    void requestStart(quint16 port) override { m_server.listen(QHostAddress::LocalHost, port); }
    void requestStop() override
    {
        // The sockets go first and the list is cleared with them, so clientCount() drops to 0 and
        // no dead pointer is left for a second stop.
        qDeleteAll(m_clients);
        m_clients.clear();
        m_server.close();
    }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_clients;
};

// A dialog whose n-th settings write fails (0 the first).
class FailingWriteDialog : public SettingsDialog
{
public:
    explicit FailingWriteDialog(int failAt)
        : m_failAt(failAt)
    {
    }

protected:
    bool writeSetting(const SettingsKeys::Key &key, const QVariant &value) override
    {
        // The counter advances with every call, so exactly one write fails and it never reaches
        // the file. With failAt 3 the writes 0, 1 and 2 go through and the fourth is refused.
        if (m_writes++ == m_failAt)
            return false;
        return SettingsDialog::writeSetting(key, value);
    }

private:
    int m_failAt;
    int m_writes = 0;
};

// Finds the label by its object name, so renaming a widget in the dialog breaks the tests that
// read it.
QString text(QObject &dialog, const char *label)
{
    return child<QLabel>(dialog, label)->text();
}

// A status colour: the colour of that name, or its hue made readable on the dialog (4.5 : 1).
bool showsColour(const QLabel *label, const QString &name)
{
    // The sheet must be exactly "color: X;". The prefix takes 7 characters and the semicolon 1, so
    // for "color: #008000;" with its 15 characters mid(7, 7) cuts out #008000.
    const QString sheet = label->styleSheet();
    if (!sheet.startsWith(QLatin1String("color: ")) || !sheet.endsWith(QLatin1Char(';')))
        return false;
    const QColor shown = QColor::fromString(sheet.mid(7, sheet.size() - 8));
    const QColor named = QColor::fromString(name);
    // Greys have the hue -1; for them the shown colour must have no saturation. For the others the
    // hue may be off by up to 6 degrees, because changing the lightness rounds the colour
    // channels.
    const bool sameHue = named.hslHue() < 0 ? shown.hslSaturation() == 0
                                            : std::abs(shown.hslHue() - named.hslHue()) <= 6;
    return shown.isValid() && sameHue
        && textcontrast::ratio(shown, label->palette().color(QPalette::Window)) >= 4.5;
}

// Row 0 holds the services, row 1 the EDIABAS page and row 2 the units. Switching pages goes
// through the list, as a user would do it.
void showEdiabasPage(SettingsDialog &dialog)
{
    child<QListWidget>(dialog, "categoryList")->setCurrentRow(1);
}

// The keys in the order in which Apply writes them. The order matters: the tests index this list
// by the number of the failing write and join its first entries into the "Already written" report.
const QStringList AllKeysWritten{QStringLiteral("ediabas/detectedPath"),
    QStringLiteral("ediabas/implementation"), QStringLiteral("services/websocket/enabled"),
    QStringLiteral("services/websocket/port"), QStringLiteral("services/database/enabled"),
    QStringLiteral("services/runner/autostart"), QStringLiteral("mcp/enabled"),
    QStringLiteral("mcp/httpPort"), QStringLiteral("mcp/allowedOrigins")};

// Wraps ready-made add elements into a complete configuration file. The text goes in as it is, so
// callers have to pass valid XML.
QByteArray libConfig(const QByteArray &settings)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <appSettings>\n"
        + settings + "  </appSettings>\n</configuration>\n";
}

} // namespace

// Each test gets its own settings folder and module inspector from init(). The helpers map a
// library by writing files into that folder and telling the inspector; this has to happen before a
// dialog is built or its EDIABAS page shown, so that the page finds them.
class TstSettingsDialog : public QObject
{
    Q_OBJECT

private:
    // "lib/libapi64.so" mapped as EdiabasLib, with config as its EdiabasLib.config (none when null).
    QString mapEdiabasLib(const QByteArray &config)
    {
        // The file need not be a real library: nothing loads it. What counts is that it exists and
        // that the inspector reports its path as mapped into the process.
        m_settings->write("lib/libapi64.so", "ELF");
        const QString path = m_settings->filePath("lib/libapi64.so");
        m_inspector->setEdiabasLibMapped(path);
        if (!config.isNull())
            m_settings->write("lib/EdiabasLib.config", config);
        // Returned with native separators, the form in which the page and the message boxes show
        // it.
        return QDir::toNativeSeparators(path);
    }
    QString mapBmw()
    {
        m_settings->write("bin/libapi64.so", "ELF");
        // The ediabas.ini lies beside the library. A test that needs other content writes over it
        // after this call and before it builds the dialog.
        m_settings->write(
            "bin/ediabas.ini", "[Configuration]\nInterface = STD:OBD\nEcuPath = /bmw/ecu\n");
        const QString path = m_settings->filePath("bin/libapi64.so");
        m_inspector->setBmwMapped(path);
        return QDir::toNativeSeparators(path);
    }
    QString stored(const SettingsKeys::Key &key)
    {
        // The marker tells a key that was not written from one that was written empty, which a
        // plain read would both show as an empty string. Tests of "written empty" compare with
        // QString(), which the marker would fail.
        return AppSettings::instance().value(key, QStringLiteral("<absent>")).toString();
    }

    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<FakeModuleInspector> m_inspector;

private slots:
    void init()
    {
        // The folder comes first, because the helpers hand paths inside it to the inspector.
        m_settings = std::make_unique<SettingsFolder>();
        m_inspector = std::make_unique<FakeModuleInspector>();
    }
    void cleanup()
    {
        // The reverse of init(): the inspector goes before the folder whose paths it was given.
        m_inspector.reset();
        m_settings.reset();
    }

    void implementationChoiceIsAppliedAsItsData_data()
    {
        // The stored text is matched without regard to case, and anything unknown or absent
        // selects EdiabasLib. Apply then writes the entry's lower-case data, so "BMW" in the file
        // becomes "bmw".
        QTest::addColumn<QString>("storedImplementation"); // null: absent
        QTest::addColumn<int>("selectedIndex");
        QTest::addColumn<QString>("written");
        QTest::newRow("absent") << QString() << 0 << "ediabaslib";
        QTest::newRow("BMW in capitals") << "BMW" << 1 << "bmw";
        QTest::newRow("bmw") << "bmw" << 1 << "bmw";
        QTest::newRow("EdiabasLib") << "EdiabasLib" << 0 << "ediabaslib";
        QTest::newRow("anything else") << "ediabas-x" << 0 << "ediabaslib";
    }

    void implementationChoiceIsAppliedAsItsData()
    {
        QFETCH(QString, storedImplementation);
        QFETCH(int, selectedIndex);
        QFETCH(QString, written);
        // A null string leaves the key out of the file altogether, which differs from storing an
        // empty value.
        if (!storedImplementation.isNull())
            AppSettings::instance().setValue(
                SettingsKeys::EdiabasImplementation, storedImplementation);
        AppSettings::instance().setValue(
            SettingsKeys::EdiabasDetectedPath, QStringLiteral("/opt/ediabas/api64.dll"));

        // The dialog is built after the settings are in place, so the combo box already shows the
        // stored choice when it opens.
        SettingsDialog dialog;
        BoxAnswerer boxes;
        QSignalSpy applied(&dialog, &SettingsDialog::settingsApplied);
        dialog.show();
        QCOMPARE(child<QComboBox>(dialog, "cmbImpl")->currentIndex(), selectedIndex);
        QCOMPARE(text(dialog, "ediabasStatusLabel"), QStringLiteral("No detection run yet"));
        dialog.apply();
        QCOMPARE(applied.count(), 1);
        QVERIFY(!dialog.isVisible());
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.boxes.join('\n')));
        QCOMPARE(stored(SettingsKeys::EdiabasImplementation), written);
        // Nothing was detected in this session, so Apply passes the stored path through unchanged
        // and does not clear it.
        QCOMPARE(
            stored(SettingsKeys::EdiabasDetectedPath), QStringLiteral("/opt/ediabas/api64.dll"));
        // Apply writes the ports although nobody touched their fields. With nothing stored, these
        // are the defaults that the fields showed.
        QCOMPARE(stored(SettingsKeys::ServicesWebsocketPort), QStringLiteral("33333"));
        QCOMPARE(stored(SettingsKeys::McpHttpPort), QStringLiteral("13721"));
    }

    void changedImplementationIsAnnouncedAndForgottenPathWrittenEmpty()
    {
        AppSettings::instance().setValue(
            SettingsKeys::EdiabasDetectedPath, QStringLiteral("/opt/ediabas/api64.dll"));
        SettingsDialog dialog;
        // The Yes answers the question that the Forget action asks below.
        BoxAnswerer boxes({Button::Yes});
        showEdiabasPage(dialog);
        // Changing the selection already announces the new library on the page, before Apply has
        // stored anything.
        child<QComboBox>(dialog, "cmbImpl")->setCurrentIndex(1);
        QCOMPARE(text(dialog, "ediabasStatusLabel"),
            QStringLiteral("Will use BMW EDIABAS (ediabas.ini) from the next start."));
        child<QAction>(dialog, "actionForget")->trigger();
        QCOMPARE(boxes.boxes,
            QStringList{"Forget detected path|Forget the remembered detected libapi64.so path?"});
        QCOMPARE(text(dialog, "ediabasStatusLabel"), QStringLiteral("Detected path forgotten"));
        dialog.apply();
        // Forgetting does not remove the key: Apply writes it with an empty value. contains() is
        // needed to see this, since a read with a default value hides the difference.
        QVERIFY(AppSettings::instance().contains(SettingsKeys::EdiabasDetectedPath));
        QCOMPARE(stored(SettingsKeys::EdiabasDetectedPath), QString());
        QCOMPARE(stored(SettingsKeys::EdiabasImplementation), QStringLiteral("bmw"));
    }

    void detectionFindsNothing()
    {
        // Detection looks at the fixed folders, at EDIABAS_CONFIG_DIR and along PATH. All three
        // are pointed away from real installations, so that the result does not depend on the
        // machine.
        platform::EdiabasInstallLayout::setFixedInstallFolders(
            {m_settings->filePath("nothing-here")});
        qunsetenv("EDIABAS_CONFIG_DIR");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_settings->path()));
        SettingsDialog dialog;
        showEdiabasPage(dialog);
        BoxAnswerer boxes;
        child<QAction>(dialog, "actionDetect")->trigger();
        // Put back before the comparisons, because a failing QCOMPARE returns from the function at
        // once and would leave the changed PATH to the tests that follow.
        qputenv("PATH", path);
        platform::EdiabasInstallLayout::resetFixedInstallFolders();
        QCOMPARE(boxes.boxes,
            QStringList{"Detect EDIABAS|No libapi64.so was found in EDIABAS_CONFIG_DIR, PATH or "
                        "common install paths."});
        QCOMPARE(
            text(dialog, "ediabasStatusLabel"), QStringLiteral("No EDIABAS installations found"));
    }

    // The library the program runs on is an installation too: detection lists it instead of
    // saying that none was found.
    void detectionListsTheLoadedLibrary()
    {
        // The only library to be found is the one mapped into the process; the three places that
        // are searched on disk are emptied below.
        const QString loaded
            = mapEdiabasLib(libConfig("    <add key=\"EcuPath\" value=\"/ecu\"/>\n"));
        platform::EdiabasInstallLayout::setFixedInstallFolders(
            {m_settings->filePath("nothing-here")});
        qunsetenv("EDIABAS_CONFIG_DIR");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_settings->filePath("nothing-here")));
        SettingsDialog dialog;
        showEdiabasPage(dialog);
        BoxAnswerer boxes;
        QStringList items;
        // The action blocks in the modal dialog's own event loop. A timer set beforehand fires
        // inside that loop, so its lambda can read the list and close the dialog, which lets
        // trigger() return.
        QTimer::singleShot(0, &dialog, [&] {
            auto *detect = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(detect);
            auto *list = child<QListWidget>(*detect, "candidateList");
            for (int i = 0; i < list->count(); ++i)
                items << list->item(i)->text();
            child<QPushButton>(*detect, "btnCancel")->click();
        });
        child<QAction>(dialog, "actionDetect")->trigger();
        qputenv("PATH", path);
        platform::EdiabasInstallLayout::resetFixedInstallFolders();
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.boxes.join('\n')));
        // The temporary folder can lie behind a symbolic link. The list shows the resolved path,
        // so the expected one is resolved too.
        const QString canonical = QDir::toNativeSeparators(QFileInfo(loaded).canonicalFilePath());
        QCOMPARE(items,
            QStringList{QStringLiteral("[LOADED] %1\n    EdiabasLib-like — in use by this program")
                            .arg(canonical)});
    }

    // Every text of the page, its menu and its tooltips names this platform's library, program,
    // folders and file manager; none is another platform's.
    void pageSpeaksThisPlatformsWords()
    {
        // With an OBD interface and a port set, the page also fills the serial port row, so its
        // wording is covered as well.
        mapEdiabasLib(libConfig("    <add key=\"Interface\" value=\"STD:OBD\"/>\n"
                                "    <add key=\"ObdComPort\" value=\"/dev/ttyUSB0\"/>\n"));
        SettingsDialog dialog;
        dialog.show();
        showEdiabasPage(dialog);
        QStringList texts;
        // findChildren() descends through all pages of the dialog, hidden ones included, so the
        // words of the other pages are checked too.
        for (QWidget *widget : dialog.findChildren<QWidget *>()) {
            texts << widget->toolTip();
            if (auto *label = qobject_cast<QLabel *>(widget))
                texts << label->text();
            if (auto *button = qobject_cast<QAbstractButton *>(widget))
                texts << button->text();
            if (auto *combo = qobject_cast<QComboBox *>(widget)) {
                for (int i = 0; i < combo->count(); ++i)
                    texts << combo->itemText(i);
            }
        }
        // Menu entries are actions and not widgets, so the search above does not reach their texts
        // and tooltips.
        for (QAction *action : child<QToolButton>(dialog, "menuButton")->menu()->actions())
            texts << action->text() << action->toolTip();
        for (const QString &text : std::as_const(texts)) {
            // The comparison respects case, so "DLL" and "api64.dll" are both needed to catch the
            // two spellings.
            for (const char *foreign : {"api64.dll", "Explorer", ".exe", "C:\\", "DLL", "COM port"})
                QVERIFY2(!text.contains(QLatin1String(foreign)), qPrintable(text));
        }
        // The entry names the running executable, which is the test program here, so the name is
        // worked out and not written down.
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        auto *implementations = child<QComboBox>(dialog, "cmbImpl");
        QCOMPARE(implementations->itemText(0),
            QStringLiteral("EdiabasLib (libapi64.so next to %1)").arg(program));
        QCOMPARE(implementations->itemText(1), QStringLiteral("BMW EDIABAS (/opt/ediabas/bin)"));
        QCOMPARE(text(dialog, "lblComPort"), QStringLiteral("Serial port:"));
        QCOMPARE(text(dialog, "lblComPortValue"), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(child<QPushButton>(dialog, "btnRevealEcuPath")->toolTip(),
            QStringLiteral("Open the ECU folder in the file manager"));
    }

    void detectionRemembersTheChosenLibrary_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::newRow("remember the second") << true;
        QTest::newRow("cancel") << false;
    }

    void detectionRemembersTheChosenLibrary()
    {
        QFETCH(bool, remember);
        // Two libraries in two fixed folders; detection lists them in the order in which the
        // folders are given, so row 1 is the one in b.
        m_settings->write("a/libapi64.so", "ELF");
        m_settings->write("b/libapi64.so", "ELF");
        platform::EdiabasInstallLayout::setFixedInstallFolders(
            {m_settings->filePath("a"), m_settings->filePath("b")});
        qunsetenv("EDIABAS_CONFIG_DIR");
        const QByteArray path = qgetenv("PATH");
        // PATH names a folder that does not exist, which leaves the two fixed folders as the only
        // source of finds.
        qputenv("PATH", QFile::encodeName(m_settings->filePath("nothing-here")));
        FakeBrowserLauncher opener;
        SettingsDialog dialog;
        dialog.setFolderOpener(&opener);
        showEdiabasPage(dialog);
        const QString second = QDir::toNativeSeparators(
            QFileInfo(m_settings->filePath("b/libapi64.so")).canonicalFilePath());
        QStringList items;
        QTimer::singleShot(0, &dialog, [&] {
            auto *detect = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(detect);
            QCOMPARE(detect->windowTitle(), QStringLiteral("Detected EDIABAS installations"));
            auto *list = child<QListWidget>(*detect, "candidateList");
            for (int i = 0; i < list->count(); ++i)
                items << list->item(i)->text();
            list->setCurrentRow(1);
            // Reveal leaves the dialog open: the next click still has to reach one of its buttons.
            child<QPushButton>(*detect, "btnReveal")->click();
            child<QPushButton>(*detect, remember ? "btnRemember" : "btnCancel")->click();
        });
        child<QAction>(dialog, "actionDetect")->trigger();
        // As in the other detection tests, the environment is restored before the first comparison
        // that could leave the function.
        qputenv("PATH", path);
        platform::EdiabasInstallLayout::resetFixedInstallFolders();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[1],
            QStringLiteral("[FILESYSTEM] %1\n    EdiabasLib-like — common path").arg(second));
        // The opener receives the folder that holds the library and not the library file itself.
        QCOMPARE(
            opener.opened, QStringList{QDir::toNativeSeparators(QFileInfo(second).absolutePath())});
        QCOMPARE(text(dialog, "ediabasStatusLabel"),
            remember ? QStringLiteral("Remembered: %1").arg(second)
                     : QStringLiteral("No detection run yet"));
        dialog.apply();
        // Remembering takes effect on disk with Apply. After a cancel the key is written too, but
        // empty, because nothing was remembered before.
        QCOMPARE(stored(SettingsKeys::EdiabasDetectedPath), remember ? second : QString());
    }

    // "Menu" opens its menu on the first page too, before the EDIABAS page was ever shown.
    void menuOpensOnTheServicePage()
    {
        SettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(child<QListWidget>(dialog, "categoryList")->currentRow(), 0);
        QStringList entries;
        // An open menu runs an event loop inside the mouse click. The timer fires in it, collects
        // the entries and closes the menu, after which mouseClick() returns.
        QTimer::singleShot(0, &dialog, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *action : menu->actions()) {
                if (!action->isSeparator())
                    entries << action->text();
            }
            menu->close();
        });
        QTest::mouseClick(child<QToolButton>(dialog, "menuButton"), Qt::LeftButton);
        QCOMPARE(entries,
            (QStringList{"Detect EDIABAS installations...", "Configure EdiabasLib...",
                "Configure BMW EDIABAS...", "Test connection",
                "Reveal selected libapi64.so in the file manager", "Open ediabas.ini location",
                "Forget remembered detected path"}));
        // Showing the page afterwards adds nothing twice.
        showEdiabasPage(dialog);
        // Seven entries and two separators make 9 actions. A menu built again on showing the page
        // would hold more.
        QCOMPARE(child<QToolButton>(dialog, "menuButton")->menu()->actions().size(), 9);
    }

    void pageWithoutLoadedLibrary()
    {
        SettingsDialog dialog;
        BoxAnswerer boxes;
        showEdiabasPage(dialog);
        // With no library mapped there is no configuration to read, so the values are replaced by
        // hints and the controls that would edit a file are switched off.
        QCOMPARE(text(dialog, "lblInterfaceValue"), QStringLiteral("(no EDIABAS loaded yet)"));
        QCOMPARE(text(dialog, "lblComPortValue"), QStringLiteral("(n/a)"));
        auto *configure = child<QPushButton>(dialog, "btnConfigureInterface");
        QCOMPARE(configure->text(), QStringLiteral("Configure..."));
        QVERIFY(!configure->isEnabled());
        QCOMPARE(text(dialog, "ecuPathSourceLabel"),
            QStringLiteral("(source: no config file found next to loaded library)"));
        QVERIFY(!child<QLineEdit>(dialog, "lineEcuPath")->isEnabled());
        QVERIFY(!child<QPushButton>(dialog, "btnBrowseEcuPath")->isEnabled());
        QCOMPARE(text(dialog, "ediabasLoadedLabel"),
            QStringLiteral("Currently loaded: (libapi64.so not loaded into this process)"));
        // Neither configuration dialog has a file to edit: their entries say what they need.
        QAction *configureLib = child<QAction>(dialog, "actionConfigureEdiabasLib");
        QVERIFY(!configureLib->isEnabled());
        QCOMPARE(configureLib->toolTip(),
            QStringLiteral("Available only when the loaded libapi64.so is EdiabasLib. Run a "
                           "job first to load the library, or switch to EdiabasLib."));
        QAction *configureBmw = child<QAction>(dialog, "actionConfigureBmw");
        QVERIFY(!configureBmw->isEnabled());
        QCOMPARE(configureBmw->toolTip(),
            QStringLiteral("Available only when the loaded libapi64.so is BMW EDIABAS. Run a "
                           "job first to load the library, or switch to BMW EDIABAS."));
        // Detection and the connection test need no loaded library to start; the test then says
        // itself that none is there.
        QVERIFY(child<QAction>(dialog, "actionDetect")->isEnabled());
        QVERIFY(child<QAction>(dialog, "actionTestConnection")->isEnabled());
        // Apply writes no ECU path when the page shows none.
        QSignalSpy applied(&dialog, &SettingsDialog::settingsApplied);
        // The ECU path line is empty here, yet Apply must not ask whether to clear the path: with
        // no configuration file there is nothing to clear.
        dialog.apply();
        QCOMPARE(applied.count(), 1);
        QVERIFY(boxes.boxes.isEmpty());
    }

    void pageWithEdiabasLibLoaded_data()
    {
        // The second label depends on the interface: OBD shows the serial port or "(not set)",
        // ENET shows the host, and any other interface has neither.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<QString>("port");
        QTest::newRow("OBD cable") << QByteArray("<add key=\"Interface\" value=\"STD:OBD\"/><add "
                                                 "key=\"ObdComPort\" value=\"/dev/ttyUSB0\"/>\n")
                                   << "STD:OBD"
                                   << "/dev/ttyUSB0";
        QTest::newRow("OBD without port")
            << QByteArray("<add key=\"Interface\" value=\"STD:OBD\"/>\n") << "STD:OBD"
            << "(not set)";
        // A missing EnetRemoteHost is shown as auto:all, the value that applies when the file
        // gives none.
        QTest::newRow("ENET without host")
            << QByteArray("<add key=\"Interface\" value=\"ENET\"/>\n") << "ENET"
            << "(ENET host: auto:all)";
        QTest::newRow("ENET with host")
            << QByteArray("<add key=\"Interface\" value=\"ENET\"/><add key=\"EnetRemoteHost\" "
                          "value=\"192.168.0.10\"/>\n")
            << "ENET"
            << "(ENET host: 192.168.0.10)";
        QTest::newRow("other interface")
            << QByteArray("<add key=\"Interface\" value=\"FTDI\"/>\n") << ""
            << "(n/a for this interface)";
    }

    void pageWithEdiabasLibLoaded()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, interfaceName);
        QFETCH(QString, port);
        // Every row gets the same EcuPath in front of its own entries, so the path line and its
        // source can be checked once for all interfaces.
        const QString path
            = mapEdiabasLib(libConfig("<add key=\"EcuPath\" value=\"/data/ecu-a\"/>\n" + settings));
        SettingsDialog dialog;
        showEdiabasPage(dialog);
        QCOMPARE(text(dialog, "lblInterfaceValue"), interfaceName);
        QCOMPARE(text(dialog, "lblComPortValue"), port);
        // The button names the library whose file it will edit; with nothing loaded it reads just
        // "Configure...".
        QCOMPARE(child<QPushButton>(dialog, "btnConfigureInterface")->text(),
            QStringLiteral("Configure EdiabasLib..."));
        QCOMPARE(child<QLineEdit>(dialog, "lineEcuPath")->text(), QStringLiteral("/data/ecu-a"));
        QCOMPARE(text(dialog, "ecuPathSourceLabel"),
            QStringLiteral("(source: %1)")
                .arg(QDir::toNativeSeparators(m_settings->filePath("lib/EdiabasLib.config"))));
        QCOMPARE(text(dialog, "ediabasLoadedLabel"),
            QStringLiteral("Currently loaded: EdiabasLib  v1.2.3.4\n  %1\n  EdiabasLib API")
                .arg(path));
    }

    void configurationDialogsOpenFromThePage_data()
    {
        QTest::addColumn<bool>("bmw");
        // The object name tells the kind of control: names starting with btn are clicked as
        // buttons, the others are triggered as menu actions.
        QTest::addColumn<QString>("opener"); // the button or a menu entry
        QTest::newRow("EdiabasLib by the button") << false << "btnConfigureInterface";
        QTest::newRow("EdiabasLib from the menu") << false << "actionConfigureEdiabasLib";
        QTest::newRow("BMW by the button") << true << "btnConfigureInterface";
        QTest::newRow("BMW from the menu") << true << "actionConfigureBmw";
    }

    void configurationDialogsOpenFromThePage()
    {
        QFETCH(bool, bmw);
        QFETCH(QString, opener);
        FakeSerialPortLister ports;
        // One fake port under the name that the configuration files use, so the configuration
        // dialogs do not depend on the ports of the machine.
        ports.setPorts({FakeSerialPortLister::ftdi(QStringLiteral("/dev/ttyUSB0"))});
        if (bmw) {
            mapBmw();
            // Replaces the ini that mapBmw() wrote by a bare interface line. For BMW the port
            // comes from obd.ini, a second file beside it.
            m_settings->write("bin/ediabas.ini", "Interface=STD:OBD\n");
            m_settings->write("bin/obd.ini", "[OBD]\nPort=/dev/ttyUSB0\n");
        } else {
            mapEdiabasLib(libConfig("<add key=\"Interface\" value=\"STD:OBD\"/><add "
                                    "key=\"ObdComPort\" value=\"/dev/ttyUSB0\"/>\n"));
        }
        SettingsDialog dialog;
        showEdiabasPage(dialog);
        QCOMPARE(text(dialog, "lblInterfaceValue"), QStringLiteral("STD:OBD"));
        QVERIFY(child<QPushButton>(dialog, "btnConfigureInterface")->isEnabled());
        // Only the entry that fits the loaded library is enabled, as the other one would have no
        // file to edit.
        QCOMPARE(child<QAction>(dialog, "actionConfigureEdiabasLib")->isEnabled(), !bmw);
        QCOMPARE(child<QAction>(dialog, "actionConfigureBmw")->isEnabled(), bmw);

        // The dialog that opens is the loaded implementation's; switching it to ENET and applying
        // shows on the page once it closes.
        QString opened;
        // The configuration dialog is modal, so the lambda has to be queued before the click that
        // opens it and then works from within its event loop.
        QTimer::singleShot(0, &dialog, [&] {
            auto *configure = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(configure);
            opened = configure->objectName();
            auto *combo = child<QComboBox>(*configure, "interfaceCombo");
            // Chosen by its text, so the test does not depend on the position of ENET in the list.
            combo->setCurrentIndex(combo->findText(QStringLiteral("ENET")));
            child<QPushButton>(*configure, "btnApply")->click();
        });
        // Must exist before the dialog opens, since Apply in there shows a "Saved" box that would
        // otherwise wait for an answer.
        BoxAnswerer boxes;
        if (opener.startsWith(QLatin1String("btn")))
            child<QPushButton>(dialog, qPrintable(opener))->click();
        else
            child<QAction>(dialog, qPrintable(opener))->trigger();
        QCOMPARE(opened,
            bmw ? QStringLiteral("BmwEdiabasConfigDialog")
                : QStringLiteral("EdiabasLibConfigDialog"));
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(boxes.boxes.constFirst().startsWith(QLatin1String("Saved|")));
        // The page showed STD:OBD before. The new name proves that it read the file again after
        // the configuration dialog closed.
        QCOMPARE(text(dialog, "lblInterfaceValue"), QStringLiteral("ENET"));
    }

    void ecuPathOfIniBesideEdiabasLib()
    {
        // EdiabasLib.config without an EcuPath: the ediabas.ini beside it names the folder.
        mapEdiabasLib(libConfig("<add key=\"Interface\" value=\"STD:OBD\"/>\n"));
        m_settings->write("lib/ediabas.ini", "[Configuration]\nEcuPath = /data/from-ini\n");
        SettingsDialog dialog;
        showEdiabasPage(dialog);
        QCOMPARE(child<QLineEdit>(dialog, "lineEcuPath")->text(), QStringLiteral("/data/from-ini"));
        // The source label has to follow the fallback: it names the ini, although
        // EdiabasLib.config is present and supplies the interface.
        QCOMPARE(text(dialog, "ecuPathSourceLabel"),
            QStringLiteral("(source: %1)")
                .arg(QDir::toNativeSeparators(m_settings->filePath("lib/ediabas.ini"))));
    }

    void applySavesTheEcuPath_data()
    {
        QTest::addColumn<QString>("edited"); // null: left as shown
        QTest::addColumn<bool>("configGone"); // the file disappears before Apply
        QTest::addColumn<QList<Button>>("answers");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QString>("fileEcuPath"); // null: file unchanged
        QTest::addColumn<QString>("box"); // "title|start of text", empty: none

        // A null string means that the file must keep its exact bytes. An empty but non-null one
        // means that EcuPath must be present with an empty value, as in the row "cleared,
        // confirmed".
        const QString unchanged;
        QTest::newRow("unchanged: nothing written")
            << QString() << false << QList<Button>{} << true << unchanged << "";
        QTest::newRow("changed") << "/data/ecu-b" << false << QList<Button>{} << true
                                 << "/data/ecu-b"
                                 << "";
        QTest::newRow("blanks trimmed")
            << "  /data/ecu-b " << false << QList<Button>{} << true << "/data/ecu-b"
            << "";
        // Clearing the path is asked about first. Yes writes the empty value; No stops the whole
        // closing and leaves both the file and the dialog as they are.
        QTest::newRow("cleared, confirmed")
            << "" << false << QList<Button>{Button::Yes} << true << ""
            << "Clear ECU path|ECU path is empty. Continue and clear it in the config file?";
        QTest::newRow("cleared, declined")
            << "" << false << QList<Button>{Button::No} << false << unchanged
            << "Clear ECU path|ECU path is empty. Continue and clear it in the config file?";
        // After a failed write Discard closes the dialog without the path, and Cancel keeps it
        // open so that the edit is not lost.
        QTest::newRow("write fails, discard")
            << "/data/ecu-b" << true << QList<Button>{Button::Discard} << true << unchanged
            << "Save ECU path|Could not write ECU path to the config file:\n";
        QTest::newRow("write fails, cancel")
            << "/data/ecu-b" << true << QList<Button>{Button::Cancel} << false << unchanged
            << "Save ECU path|Could not write ECU path to the config file:\n";
    }

    void applySavesTheEcuPath()
    {
        QFETCH(QString, edited);
        QFETCH(bool, configGone);
        QFETCH(QList<Button>, answers);
        QFETCH(bool, applied);
        QFETCH(QString, fileEcuPath);
        QFETCH(QString, box);
        // The comment and the indentation are there for the byte-for-byte comparison below: a file
        // rewritten without need would probably lose one of them.
        const QByteArray config = libConfig(
            "    <!-- the folder -->\n    <add key=\"EcuPath\" value=\"/data/ecu-a\"/>\n");
        mapEdiabasLib(config);
        SettingsDialog dialog;
        dialog.show();
        showEdiabasPage(dialog);
        auto *line = child<QLineEdit>(dialog, "lineEcuPath");
        // An empty text is still an edit; only null leaves the line alone.
        if (!edited.isNull())
            line->setText(edited);
        // The file is removed after the page has read it. The page still shows the old path, but
        // there is no file left to write to.
        if (configGone)
            QVERIFY(QFile::remove(m_settings->filePath("lib/EdiabasLib.config")));

        BoxAnswerer boxes(answers);
        QSignalSpy appliedSpy(&dialog, &SettingsDialog::settingsApplied);
        dialog.apply();
        QCOMPARE(appliedSpy.count(), applied ? 1 : 0);
        // Applying closes the dialog, and a stop leaves it open, so its visibility is the opposite
        // of the expected result.
        QCOMPARE(dialog.isVisible(), !applied);
        if (box.isEmpty()) {
            QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.boxes.join('\n')));
        } else {
            QCOMPARE(boxes.boxes.size(), 1);
            QVERIFY2(boxes.boxes.first().startsWith(box), qPrintable(boxes.boxes.first()));
        }
        // Once the file is gone there is no content to compare.
        if (!configGone) {
            if (fileEcuPath.isNull())
                QCOMPARE(m_settings->read("lib/EdiabasLib.config"), config);
            else
                QCOMPARE(EdiabasLibConfigFile().value(QStringLiteral("EcuPath")), fileEcuPath);
        }
        // The settings are written before the ECU path either way; a stop says which.
        QCOMPARE(stored(SettingsKeys::EdiabasImplementation), QStringLiteral("ediabaslib"));
        // All nine settings are on disk by the time the ECU path is handled, so the status line
        // lists every key.
        if (!applied)
            QCOMPARE(text(dialog, "ediabasStatusLabel"),
                QStringLiteral(
                    "Closing stopped before the ECU path was saved. Already written: %1.")
                    .arg(AllKeysWritten.join(QStringLiteral(", "))));
        if (configGone && applied)
            QCOMPARE(line->text(), QStringLiteral("/data/ecu-a")); // discarded
    }

    void applyStopsAtTheFirstFailedWrite_data()
    {
        // The number of the write that fails, counted from 0. It is also the number of keys that
        // were written before it.
        QTest::addColumn<int>("failAt");
        QTest::addColumn<QString>("report");
        QTest::newRow("first") << 0 << "Nothing was written.";
        // Write 3 is the WebSocket port, so the three keys in front of it are reported as written.
        QTest::newRow("fourth") << 3
                                << "Already written: ediabas/detectedPath, ediabas/implementation, "
                                   "services/websocket/enabled.";
        QTest::newRow("last") << 8
                              << QStringLiteral("Already written: %1.")
                                     .arg(AllKeysWritten.mid(0, 8).join(QStringLiteral(", ")));
    }

    void applyStopsAtTheFirstFailedWrite()
    {
        QFETCH(int, failAt);
        QFETCH(QString, report);
        const QByteArray config = libConfig("<add key=\"EcuPath\" value=\"/data/ecu-a\"/>\n");
        mapEdiabasLib(config);
        FailingWriteDialog dialog(failAt);
        dialog.show();
        showEdiabasPage(dialog);
        // A changed ECU path gives Apply something left to do after the settings, which must not
        // happen once a write has failed.
        child<QLineEdit>(dialog, "lineEcuPath")->setText(QStringLiteral("/data/ecu-b"));
        BoxAnswerer boxes;
        QSignalSpy applied(&dialog, &SettingsDialog::settingsApplied);
        dialog.apply();
        // No answer is scripted, and the dialog stays open. Closing with the rest discarded takes
        // an explicit yes.
        QCOMPARE(applied.count(), 0);
        QVERIFY(dialog.isVisible());
        QCOMPARE(boxes.boxes.size(), 1);
        // The message names the key that failed, the settings file and the keys written before it,
        // so the user knows what state the file is in.
        const QString expected
            = QStringLiteral("Settings|The setting %1 could not be written to %2.\n\n%3\n\nClose "
                             "anyway and discard the rest?")
                  .arg(AllKeysWritten[failAt],
                      QDir::toNativeSeparators(AppSettings::instance().path()), report);
        QCOMPARE(boxes.boxes.first(), expected);
        // Nothing after the failure: neither the later keys nor the ECU path.
        for (int i = 0; i < AllKeysWritten.size(); ++i) {
            // Settings are addressed by a group and a key within it. "services/websocket/enabled"
            // splits into the group services and the key websocket/enabled, so only the first
            // slash divides.
            const QStringList parts = AllKeysWritten[i].split(QLatin1Char('/'));
            // With failAt 3 the keys 0 to 2 must be present and the keys 3 to 8 absent.
            QCOMPARE(AppSettings::instance().contains(
                         parts.first(), parts.mid(1).join(QLatin1Char('/'))),
                i < failAt);
        }
        QCOMPARE(m_settings->read("lib/EdiabasLib.config"), config);
    }

    void invalidPortIsRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("port");
        // Holds the port that must end up in the settings. As 0 is not a valid port, it can stand
        // for a refusal.
        QTest::addColumn<int>("stored"); // 0: refused
        for (const auto &[field, what] :
            {std::pair{"wsPortEdit", "WebSocket"}, std::pair{"mcpPortEdit", "MCP"}}) {
            // 0 and 65536 lie just outside the range. "80x" and "0x50" make sure that the whole
            // text must be a decimal number and that a leading one is not enough.
            for (const char *bad : {"", "abc", "0", "65536", "-5", "80x", "0x50"})
                QTest::addRow("%s '%s'", field, bad) << field << what << bad << 0;
            // Blanks around the number are accepted and removed; 65535 is the highest port
            // allowed.
            QTest::addRow("%s ' 8080 '", field) << field << what << " 8080 " << 8080;
            QTest::addRow("%s '65535'", field) << field << what << "65535" << 65535;
        }
    }

    void invalidPortIsRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, what);
        QFETCH(QString, port);
        // This local variable hides the member function stored(), so the checks below read the
        // settings directly.
        QFETCH(int, stored);
        const SettingsKeys::Key key = field == QLatin1String("wsPortEdit")
            ? SettingsKeys::ServicesWebsocketPort
            : SettingsKeys::McpHttpPort;
        SettingsDialog dialog;
        dialog.show();
        // setText() does not count as finished editing, so at this point the text has been neither
        // checked nor stored.
        child<QLineEdit>(dialog, qPrintable(field))->setText(port);
        // The refusal quotes the text as it was typed. Both values go into one arg() call, so a
        // percent sign in the text could not be taken for a place marker.
        const QString refusal
            = QStringLiteral("Settings|The %1 port \"%2\" is not a number from 1 to 65535.")
                  .arg(what, port);

        // The row's own Apply button.
        {
            // The block ends this answerer before the next one starts, so the boxes of the two
            // Apply paths are recorded apart.
            BoxAnswerer boxes;
            child<QPushButton>(
                dialog, field == QLatin1String("wsPortEdit") ? "wsApplyBtn" : "mcpApplyBtn")
                ->click();
            QCOMPARE(boxes.boxes, stored ? QStringList() : QStringList{refusal});
            // -1 stands for an absent key. It cannot be mistaken for a port that was stored.
            QCOMPARE(AppSettings::instance().value(key, -1).toInt(), stored ? stored : -1);
        }
        // The dialog's Apply: a refused port writes nothing at all.
        BoxAnswerer boxes;
        QSignalSpy applied(&dialog, &SettingsDialog::settingsApplied);
        dialog.apply();
        QCOMPARE(applied.count(), stored ? 1 : 0);
        QCOMPARE(boxes.boxes, stored ? QStringList() : QStringList{refusal});
        // The implementation is among the first keys that Apply writes. Its absence shows that
        // both ports are checked before the first write.
        QCOMPARE(
            AppSettings::instance().contains(SettingsKeys::EdiabasImplementation), bool(stored));
        QCOMPARE(AppSettings::instance().value(key, -1).toInt(), stored ? stored : -1);
    }

    void testConnection_data()
    {
        QTest::addColumn<QString>("loaded"); // "ediabaslib", "bmw", "unknown" or "none"
        QTest::addColumn<int>("selectedIndex");
        QTest::addColumn<bool>("initFails");
        QTest::addColumn<QList<Button>>("answers");
        QTest::addColumn<QStringList>("boxes"); // %1: the library's path
        // The names of the API calls in order. They show which library was really initialised,
        // which the text of the report alone would not prove.
        QTest::addColumn<QStringList>("calls");

        // Declining the question, or having no library, must leave the API untouched.
        const QStringList none;
        QTest::newRow("EdiabasLib ready")
            << "ediabaslib" << 0 << false << QList<Button>{}
            << QStringList{"Test connection|EDIABAS initialized successfully.\n\nImplementation: "
                           "EdiabasLib\nVersion: 1.2.3.4\n"
                           "Path: %1\napiInit returned: 1\napiState: APIREADY"}
            << QStringList{"apiEnd", "apiInit", "apiState", "apiEnd"};
        // The error text is asked for only after a failed start, and the closing apiEnd comes even
        // then.
        QTest::newRow("EdiabasLib fails (state 3)")
            << "ediabaslib" << 0 << true << QList<Button>{}
            << QStringList{"Test connection|EDIABAS initialization failed.\n\nImplementation: "
                           "EdiabasLib\nVersion: 1.2.3.4\n"
                           "Path: %1\napiInit returned: 0\napiState: 3\nError: API-0013: "
                           "INITIALIZATION ERROR"}
            << QStringList{"apiEnd", "apiInit", "apiState", "apiErrorText", "apiEnd"};
        // The report says the adapter probe in apiInit is skipped: it is.
        QTest::newRow("BMW: no apiInit")
            << "bmw" << 1 << false << QList<Button>{}
            << QStringList{"Test connection|EDIABAS library is loaded and "
                           "reachable.\n\nImplementation: BMW EDIABAS\nVersion: 7.3.0.12\n"
                           "Path: %1\n\nHardware adapter test skipped — BMW EDIABAS probes the "
                           "adapter during apiInit() "
                           "which can crash if the adapter is not connected."}
            << QStringList{"apiState", "apiErrorCode"};
        QTest::newRow("unknown kind: no question, no apiInit")
            << "unknown" << 1 << false << QList<Button>{}
            << QStringList{"Test connection|EDIABAS library is loaded and "
                           "reachable.\n\nImplementation: Unknown\nVersion: ?\n"
                           "Path: %1\n\nHardware adapter test skipped — BMW EDIABAS probes the "
                           "adapter during apiInit() "
                           "which can crash if the adapter is not connected."}
            << QStringList{"apiState", "apiErrorCode"};
        // The loaded library and the selected one differ, so the dialog asks first. No ends the
        // test there without a report.
        QTest::newRow("mismatch declined")
            << "ediabaslib" << 1 << false << QList<Button>{Button::No}
            << QStringList{"Test connection|The currently loaded library (EdiabasLib) does not "
                           "match the selected implementation "
                           "(BMW EDIABAS).\n\nTest the loaded library anyway?"}
            << none;
        // After a Yes the loaded library decides how the test runs. BMW is loaded here, so apiInit
        // is left out although EdiabasLib is selected.
        QTest::newRow("mismatch accepted")
            << "bmw" << 0 << false << QList<Button>{Button::Yes}
            << QStringList{"Test connection|The currently loaded library (BMW EDIABAS) does not "
                           "match the selected implementation "
                           "(EdiabasLib).\n\nTest the loaded library anyway?",
                   "Test connection|EDIABAS library is loaded and reachable.\n\nImplementation: "
                   "BMW EDIABAS\nVersion: 7.3.0.12\n"
                   "Path: %1\n\nHardware adapter test skipped — BMW EDIABAS probes the adapter "
                   "during apiInit() "
                   "which can crash if the adapter is not connected."}
            << QStringList{"apiState", "apiErrorCode"};
        QTest::newRow("nothing loaded")
            << "none" << 1 << false << QList<Button>{}
            << QStringList{"Test connection|No libapi64.so is currently loaded into this "
                           "process.\n\nSelected implementation: "
                           "BMW EDIABAS\n\nRun an ECU job first (e.g. File → Detect ECU) so the "
                           "library is mapped, then try again."}
            << none;
    }

    void testConnection()
    {
        QFETCH(QString, loaded);
        QFETCH(int, selectedIndex);
        QFETCH(bool, initFails);
        QFETCH(QList<Button>, answers);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, calls);
        QString path;
        if (loaded == QLatin1String("ediabaslib")) {
            path = mapEdiabasLib(libConfig("<add key=\"Interface\" value=\"STD:OBD\"/>\n"));
        } else if (loaded == QLatin1String("bmw")) {
            path = mapBmw();
        } else if (loaded == QLatin1String("unknown")) {
            // Mapped without saying which kind it is, and with no configuration file beside it, so
            // the implementation is reported as Unknown.
            m_settings->write("x/libapi64.so", "ELF");
            m_inspector->setMapped(m_settings->filePath("x/libapi64.so"));
            path = QDir::toNativeSeparators(m_settings->filePath("x/libapi64.so"));
        }
        FakeEdiabasApi api;
        api.setInitFails(initFails);
        SettingsDialog dialog;
        dialog.setEdiabasApi(&api);
        showEdiabasPage(dialog);
        // Selected by hand, so that rows can pair a loaded library with the other selection and
        // provoke the mismatch question.
        child<QComboBox>(dialog, "cmbImpl")->setCurrentIndex(selectedIndex);
        BoxAnswerer answerer(answers);
        child<QAction>(dialog, "actionTestConnection")->trigger();
        for (QString &box : boxes) {
            // The path is known only at run time. Texts without a marker are skipped, because
            // arg() would warn about them.
            if (box.contains(QLatin1String("%1")))
                box = box.arg(path);
        }
        QCOMPARE(answerer.boxes, boxes);
        QCOMPARE(api.callNames(), calls);
        // A busy cursor set during the test must be taken back on every path, including the early
        // ends and the failed start.
        QVERIFY(!QApplication::overrideCursor());
    }

    void runnerInitialisesAgainAfterTheTest()
    {
        mapEdiabasLib(libConfig("<add key=\"Interface\" value=\"STD:OBD\"/>\n"));
        FakeEdiabasApi api;
        FakeEdiabasApi::Run ready;
        // One result set with two results, which is why getResultCount() must be 2 both before and
        // after the connection test.
        ready.sets
            = {{{"STAT_MOTORDREHZAHL_WERT", 8, 812.0}, {"JOB_STATUS", 6, QStringLiteral("OKAY")}}};
        api.script("MSD80", "STATUS_MOTORDREHZAHL", {ready});
        MockSerialDevice ports;
        // The runner and the dialog share one API object. That is the point of the test: the
        // dialog closes the API behind the runner's back.
        CRunner runner(api, ports);
        CJob before("MSD80", "STATUS_MOTORDREHZAHL");
        // The first job makes the runner open the API, so it has reason to believe that it is
        // still open when the connection test has ended it.
        QCOMPARE(runner.runJob(before), 0);
        QCOMPARE(before.getResultCount(), 2);

        SettingsDialog dialog;
        dialog.setEdiabasApi(&api);
        showEdiabasPage(dialog);
        {
            BoxAnswerer boxes;
            child<QAction>(dialog, "actionTestConnection")->trigger();
            QCOMPARE(boxes.boxes.size(), 1);
            QVERIFY(boxes.boxes.first().contains(QLatin1String("initialized successfully")));
        }
        // The test left the API ended; the runner's next job opens it again first.
        QVERIFY(!api.isOpen());
        // Clears the calls of the first job and of the connection test, so the list below starts
        // with what the second job does.
        api.clearCalls();
        CJob after("MSD80", "STATUS_MOTORDREHZAHL");
        QCOMPARE(runner.runJob(after), 0);
        QCOMPARE(after.getResultCount(), 2);
        // The job must begin with apiInit. Without it the runner would send a job to an API that
        // has been closed.
        QCOMPARE(api.callNames().mid(0, 2), (QStringList{"apiInit", "apiSetConfig"}));
    }

    void foldersOpenThroughTheOpener()
    {
        // The ECU folder in the configuration does not exist, while the folder of the library and
        // its files does.
        mapEdiabasLib(libConfig("<add key=\"EcuPath\" value=\"/no/such/folder\"/>\n"));
        FakeBrowserLauncher opener;
        SettingsDialog dialog;
        dialog.setFolderOpener(&opener);
        showEdiabasPage(dialog);
        BoxAnswerer boxes;
        child<QAction>(dialog, "actionRevealApi64")->trigger();
        child<QAction>(dialog, "actionOpenIniLocation")->trigger();
        // Both actions lead to the same place, since the configuration lies beside the library;
        // the folder is opened once for each.
        const QString folder = QDir::toNativeSeparators(m_settings->filePath("lib"));
        QCOMPARE(opener.opened, (QStringList{folder, folder}));
        QVERIFY(boxes.boxes.isEmpty());
        // The ECU folder of the config does not exist: said, nothing opened.
        child<QPushButton>(dialog, "btnRevealEcuPath")->click();
        QCOMPARE(boxes.boxes,
            QStringList{"Open ECU folder|Path is empty or does not exist:\n/no/such/folder"});
        // The button takes the path from the line as it stands now, without waiting for Apply.
        child<QLineEdit>(dialog, "lineEcuPath")->setText(m_settings->filePath("lib"));
        child<QPushButton>(dialog, "btnRevealEcuPath")->click();
        QCOMPARE(opener.opened.size(), 3);

        // Nothing loaded and nothing remembered: nothing to reveal.
        m_inspector->setNothingMapped();
        SettingsDialog second;
        second.setFolderOpener(&opener);
        showEdiabasPage(second);
        // The same answerer goes on recording, so the box of the first dialog is dropped before
        // the list is compared.
        boxes.boxes.clear();
        child<QAction>(second, "actionRevealApi64")->trigger();
        QCOMPARE(boxes.boxes,
            QStringList{"Reveal libapi64.so|No libapi64.so currently known to Morva."});
        QCOMPARE(opener.opened.size(), 3);
    }

    void mcpTokenButtons()
    {
        SettingsDialog dialog;
        auto *copy = child<QPushButton>(dialog, "mcpCopyTokenBtn");
        auto *renew = child<QPushButton>(dialog, "mcpNewTokenBtn");
        // A new dialog takes the MCP server as not built until it is told otherwise, so both
        // buttons start disabled.
        QVERIFY(!copy->isEnabled() && !renew->isEnabled());
        dialog.setServiceBuilt(SettingsDialog::RemoteService::Mcp, true);
        QVERIFY(copy->isEnabled() && renew->isEnabled());
        // The dialog only asks for the token to be copied or renewed, by a signal. The two spies
        // show that each button sends its own and not the other's.
        QSignalSpy copied(&dialog, &SettingsDialog::mcpCopyTokenRequested);
        QSignalSpy renewed(&dialog, &SettingsDialog::mcpNewTokenRequested);
        copy->click();
        QCOMPARE(copied.count(), 1);
        QCOMPARE(renewed.count(), 0);
        renew->click();
        QCOMPARE(renewed.count(), 1);
        // Without a server the buttons still work: the token is the secret store's.
        dialog.setMcpServer(nullptr);
        QVERIFY(copy->isEnabled());
    }

    // The browser pages of other sites the MCP server takes: shown from the settings, kept when
    // the field is left.
    void mcpAllowedOriginsField()
    {
        AppSettings::instance().setValue(
            SettingsKeys::McpAllowedOrigins, QStringLiteral("https://one.example:8443"));
        SettingsDialog dialog;
        auto *origins = child<QLineEdit>(dialog, "mcpOriginsEdit");
        QCOMPARE(origins->text(), QStringLiteral("https://one.example:8443"));
        origins->setText(QStringLiteral("  https://one.example:8443, http://two.example  "));
        // Setting the text from code does not emit editingFinished(), so leaving the field is
        // imitated by hand.
        emit origins->editingFinished();
        // Blanks at the two ends are cut off; the one after the comma stays.
        QCOMPARE(AppSettings::instance().value(SettingsKeys::McpAllowedOrigins).toString(),
            QStringLiteral("https://one.example:8443, http://two.example"));
    }

    void remoteServersNotInTheBuild()
    {
        SettingsDialog dialog;
        // Neither server was announced with setServiceBuilt(), which is all it takes for the rows
        // to count as not built.
        QSignalSpy wsStart(&dialog, &SettingsDialog::webSocketStartRequested);
        QSignalSpy mcpStart(&dialog, &SettingsDialog::mcpStartRequested);
        for (const auto &[status, button] :
            {std::pair{"wsStatus", "wsBtn"}, std::pair{"mcpStatus", "mcpBtn"}}) {
            QCOMPARE(text(dialog, status), QStringLiteral("○ Not part of this build"));
            QVERIFY(!child<QPushButton>(dialog, button)->isEnabled());
            // Called directly, because the disabled button cannot be clicked. The slots have to
            // refuse by themselves and send no start request.
            dialog.onWsStartStop();
            dialog.onMcpStartStop();
        }
        QCOMPARE(wsStart.count() + mcpStart.count(), 0);
    }

    // Each "starts with the program" tick is kept the moment it is clicked: the window closed
    // without Apply, a new one (as after a restart) shows it as set, and the file holds it.
    void ticksAreKeptWithoutApply_data()
    {
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("key"); // group/key in morva.ini
        QTest::newRow("MCP server") << "mcpCheck"
                                    << "mcp/enabled";
        QTest::newRow("WebSocket server") << "wsCheck"
                                          << "services/websocket/enabled";
        QTest::newRow("database") << "dbCheck"
                                  << "services/database/enabled";
        QTest::newRow("job runner") << "runnerCheck"
                                    << "services/runner/autostart";
    }

    void ticksAreKeptWithoutApply()
    {
        QFETCH(QString, check);
        QFETCH(QString, key);
        // One click each way, from whatever the default is.
        for (int round = 0; round < 2; ++round) {
            bool ticked = false;
            {
                // The inner block destroys the dialog before the file is read, as closing the
                // program would. apply() is not called on the way.
                SettingsDialog dialog;
                // The two server ticks are disabled until their servers count as built, and a
                // click on them would then do nothing.
                dialog.setServiceBuilt(SettingsDialog::RemoteService::WebSocket, true);
                dialog.setServiceBuilt(SettingsDialog::RemoteService::Mcp, true);
                dialog.show();
                auto *box = child<QCheckBox>(dialog, qPrintable(check));
                const bool before = box->isChecked();
                // Clicks near the left edge, where the tick itself is drawn. The widget can be
                // wider than its text, and a click in the middle might miss.
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
                ticked = box->isChecked();
                QCOMPARE(ticked, !before);
                dialog.close();
            }
            // Reads morva.ini with a QSettings of its own and the full key, so the check does not
            // go through the program's settings class.
            QSettings file(m_settings->filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
            QCOMPARE(file.value(key).toBool(), ticked);
            SettingsDialog restarted;
            // Needed again, as each new dialog starts with both servers not built and would show
            // them unticked.
            restarted.setServiceBuilt(SettingsDialog::RemoteService::WebSocket, true);
            restarted.setServiceBuilt(SettingsDialog::RemoteService::Mcp, true);
            QCOMPARE(child<QCheckBox>(restarted, qPrintable(check))->isChecked(), ticked);
        }
    }

    // The units page keeps each change at once and the process shows values in the new units.
    void unitsPageTakesEffectAtOnce()
    {
        SettingsDialog dialog;
        dialog.show();
        child<QListWidget>(dialog, "categoryList")->setCurrentRow(2);
        auto *system = child<QComboBox>(dialog, "unitSystemCombo");
        QVERIFY(system->isVisible());
        // Looked up by the stored value, so the order of the entries in the list can change
        // without breaking the test.
        system->setCurrentIndex(system->findData(int(UnitSystem::System::Imperial)));
        auto *mixture = child<QComboBox>(dialog, "mixtureCombo");
        mixture->setCurrentIndex(mixture->findData(int(UnitSystem::Mixture::AirFuelRatio)));
        child<QDoubleSpinBox>(dialog, "stoichRatioSpin")->setValue(9.8);
        // The combo boxes store the number of the enum value and not the text or the position
        // shown.
        QCOMPARE(stored(SettingsKeys::UiUnitSystem), QStringLiteral("2"));
        QCOMPARE(stored(SettingsKeys::UiMixtureUnit), QStringLiteral("2"));
        QCOMPARE(stored(SettingsKeys::UiStoichRatio).toDouble(), 9.8);
        // No Apply has run. The choice in the running process must already match what the page
        // wrote.
        const UnitSystem::Choice now = UnitSystem::current();
        QCOMPARE(now.system, UnitSystem::System::Imperial);
        QCOMPARE(now.mixture, UnitSystem::Mixture::AirFuelRatio);
        QCOMPARE(now.stoichRatio, 9.8);
        // The current choice belongs to the whole process, so it is set back to the default for
        // the tests that follow.
        UnitSystem::setCurrent(UnitSystem::Choice());
    }

    // A stored unit choice the row does not allow (a hand edit, an older or newer program) shows
    // the row's default on the page and stays in the file until the user picks another.
    void unitsPageShowsDefaultForUnusableStoredValue_data()
    {
        QTest::addColumn<int>("row"); // into unitRows
        QTest::addColumn<QString>("storedText");
        // One number serves both kinds of control, so the index of an entry is written as a
        // double.
        QTest::addColumn<double>("shown"); // the entry's index or the spin box's value

        // For each control there is a usable value, which is shown as it is, and unusable ones,
        // which fall back to index 0 or to the ratio 14.7. The out-of-range ratios must not be
        // pulled to the nearest limit of the spin box.
        QTest::newRow("system in range") << 0 << QStringLiteral("2") << 2.0;
        QTest::newRow("system above") << 0 << QStringLiteral("7") << 0.0;
        QTest::newRow("system below") << 0 << QStringLiteral("-1") << 0.0;
        QTest::newRow("mixture not a number") << 1 << QStringLiteral("lambda") << 0.0;
        QTest::newRow("ratio in range") << 2 << QStringLiteral("9.8") << 9.8;
        QTest::newRow("ratio above") << 2 << QStringLiteral("40") << 14.7;
        QTest::newRow("ratio below") << 2 << QStringLiteral("0.5") << 14.7;
    }
    void unitsPageShowsDefaultForUnusableStoredValue()
    {
        struct UnitRow
        {
            // A reference to the key's own definition, so the row uses the same key as the dialog
            // and no copy of its name.
            const SettingsKeys::Key &key;
            const char *control;
        };
        const UnitRow unitRows[] = {{SettingsKeys::UiUnitSystem, "unitSystemCombo"},
            {SettingsKeys::UiMixtureUnit, "mixtureCombo"},
            {SettingsKeys::UiStoichRatio, "stoichRatioSpin"}};
        QFETCH(int, row);
        QFETCH(QString, storedText);
        QFETCH(double, shown);
        const UnitRow &unit = unitRows[row];
        // Stored as text, as a hand-edited file would have it, even where the control works with a
        // number.
        QVERIFY(AppSettings::instance().setValue(unit.key, storedText));

        SettingsDialog dialog;
        QWidget *control = child<QWidget>(dialog, unit.control);
        // The control decides how its value is read: the index for a combo box, the number for the
        // spin box.
        if (auto *combo = qobject_cast<QComboBox *>(control))
            QCOMPARE(double(combo->currentIndex()), shown);
        else
            QCOMPARE(qobject_cast<QDoubleSpinBox *>(control)->value(), shown);
        // Building the page must not write the replacement back. The unusable text is still in the
        // file, ready for a program that understands it.
        QCOMPARE(stored(unit.key), storedText);
        UnitSystem::setCurrent(UnitSystem::Choice());
    }

    // A server the build does not have is not ticked as starting with the program, and Apply
    // keeps its setting for a build that has it.
    void serverNotInTheBuildIsNotTicked()
    {
        // Set to true on purpose: the box has to stay unticked against the stored value.
        AppSettings::instance().setValue(SettingsKeys::McpEnabled, true);
        SettingsDialog dialog;
        for (const char *name : {"wsCheck", "mcpCheck"}) {
            auto *check = child<QCheckBox>(dialog, name);
            QVERIFY2(!check->isChecked(), name);
            QVERIFY(!check->isEnabled());
            QCOMPARE(check->toolTip(), QStringLiteral("This server is not part of this build."));
        }
        dialog.apply();
        // Nothing was stored for the WebSocket server, so this is its default, written although
        // the box was unticked. Taking the value from the box would have switched the server off
        // for good.
        QCOMPARE(stored(SettingsKeys::ServicesWebsocketEnabled), QStringLiteral("true"));
        QCOMPARE(stored(SettingsKeys::McpEnabled), QStringLiteral("true"));

        SettingsDialog built;
        // Once the server counts as built, the box shows the stored value and its state is what
        // Apply writes.
        built.setServiceBuilt(SettingsDialog::RemoteService::WebSocket, true);
        auto *check = child<QCheckBox>(built, "wsCheck");
        QVERIFY(check->isChecked());
        QVERIFY(check->isEnabled());
        check->setChecked(false);
        built.apply();
        QCOMPARE(stored(SettingsKeys::ServicesWebsocketEnabled), QStringLiteral("false"));
        // The MCP server is still not built in this dialog, so its setting passes through a second
        // Apply unchanged.
        QCOMPARE(stored(SettingsKeys::McpEnabled), QStringLiteral("true"));
    }

    // Each server's page warns while its bindHost opens it beyond this computer, and only then.
    void serverOnTheNetworkWarns_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("bindHost");
        QTest::addColumn<bool>("warns");
        for (const char *server : {"WebSocket", "MCP"}) {
            // Returns the row itself, so that each line below can go on adding its columns after
            // the server's name.
            const auto row = [server](const char *name) -> QTestData & {
                return QTest::addRow("%s, %s", server, name) << QString::fromLatin1(server);
            };
            row("default") << "" << false;
            row("loopback") << "127.0.0.1" << false;
            row("IPv6 loopback") << "::1" << false;
            row("localhost") << "localhost" << false;
            // A text that is not an address opens no network interface, so it raises no warning.
            row("not an address") << "every interface" << false;
            row("every interface") << "0.0.0.0" << true;
            row("every IPv6 interface") << "::" << true;
            // The blanks around the address are part of the test: they must hide neither the
            // warning nor the address in its text.
            row("one network address") << " 192.168.1.5 " << true;
        }
    }

    void serverOnTheNetworkWarns()
    {
        QFETCH(QString, server);
        QFETCH(QString, bindHost);
        QFETCH(bool, warns);
        const bool mcp = server == QLatin1String("MCP");
        // An empty entry leaves the key out, so the row checks the default address.
        if (!bindHost.isEmpty())
            AppSettings::instance().setValue(
                mcp ? SettingsKeys::McpBindHost : SettingsKeys::ServicesWebsocketBindHost,
                bindHost);
        SettingsDialog dialog;
        auto *warning = child<QLabel>(dialog, mcp ? "mcpLanWarning" : "wsLanWarning");
        auto *other = child<QLabel>(dialog, mcp ? "wsLanWarning" : "mcpLanWarning");
        // The dialog is not shown, so isVisible() would be false for every label. isHidden() tells
        // whether the label itself was hidden.
        QCOMPARE(!warning->isHidden(), warns);
        // A warning belongs to one server; the setting of one must not raise the warning of the
        // other.
        QVERIFY(other->isHidden());
        // The text names the address in question and the kind of token that guards the server,
        // which differs between the two.
        if (warns)
            QVERIFY2(warning->text().contains(bindHost.trimmed())
                    && warning->text().contains(
                        mcp ? QStringLiteral("bearer token") : QStringLiteral("access token")),
                qPrintable(warning->text()));
    }

    // The "On the local network" tick writes the address at once, warns, and moves a running
    // server there (stopped, then started on its port) without a restart of the program.
    void networkTickMovesTheServerAtOnce()
    {
        ListeningService server;
        // Port 0 lets the system choose a free one, so the test cannot collide with a program on
        // this machine.
        server.requestStart(0);
        SettingsDialog dialog;
        dialog.setServiceBuilt(SettingsDialog::RemoteService::WebSocket, true);
        dialog.setWebSocketServer(&server);
        dialog.show();
        // The requests are only counted and not passed to the server, which therefore keeps
        // listening through both clicks.
        QSignalSpy stops(&dialog, &SettingsDialog::webSocketStopRequested);
        QSignalSpy starts(&dialog, &SettingsDialog::webSocketStartRequested);
        auto *tick = child<QCheckBox>(dialog, "wsLanCheck");
        auto *warning = child<QLabel>(dialog, "wsLanWarning");
        QVERIFY(!tick->isChecked());
        QVERIFY(warning->isHidden());

        tick->click();
        QCOMPARE(stored(SettingsKeys::ServicesWebsocketBindHost), QStringLiteral("0.0.0.0"));
        QVERIFY(!warning->isHidden());
        QVERIFY2(
            warning->text().contains(QStringLiteral("access token")), qPrintable(warning->text()));
        // One stop and one start. A listening socket cannot change its address, so a move needs
        // both.
        QCOMPARE(stops.count(), 1);
        QCOMPARE(starts.count(), 1);
        // The request carries the port from the dialog's field, here the default 33333, and not
        // the one that the system gave the test server.
        QCOMPARE(starts.first().first().value<ushort>(), ushort(33333));

        tick->click();
        // Unticking writes the loopback address and does not remove the key. The running server is
        // moved back by a second start.
        QCOMPARE(stored(SettingsKeys::ServicesWebsocketBindHost), QStringLiteral("127.0.0.1"));
        QVERIFY(warning->isHidden());
        QCOMPARE(starts.count(), 2);

        // A stopped server is only told by the setting, when it next starts.
        server.requestStop();
        tick->click();
        // Still 2: with the server stopped the tick must not start it. The new address is stored
        // all the same, as the second dialog shows.
        QCOMPARE(starts.count(), 2);
        SettingsDialog again;
        QVERIFY(child<QCheckBox>(again, "wsLanCheck")->isChecked());
    }

    void webSocketRowShowsWhatReallyListens()
    {
        ListeningService server;
        SettingsDialog dialog;
        dialog.setServiceBuilt(SettingsDialog::RemoteService::WebSocket, true);
        dialog.setWebSocketServer(&server);
        // Connects the dialog's requests to a real server, so the row can be compared with what
        // the socket does and not just with what was asked for.
        connect(&dialog, &SettingsDialog::webSocketStartRequested, &server,
            [&server](ushort port) { server.requestStart(port); });
        connect(&dialog, &SettingsDialog::webSocketStopRequested, &server,
            [&server] { server.requestStop(); });
        auto *status = child<QLabel>(dialog, "wsStatus");
        auto *button = child<QPushButton>(dialog, "wsBtn");
        QCOMPARE(status->text(), QStringLiteral("○ Stopped"));
        QCOMPARE(button->text(), QStringLiteral("Start"));

        // A port another server holds: the start fails on the server and the row stays stopped.
        QTcpServer holder;
        // Takes a port that the system chose and holds it, so that the service's own attempt to
        // listen there must fail.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        child<QLineEdit>(dialog, "wsPortEdit")->setText(QString::number(holder.serverPort()));
        QSignalSpy starts(&dialog, &SettingsDialog::webSocketStartRequested);
        button->click();
        // The request was sent with the right port; what fails is the start on the server's side.
        QCOMPARE(starts.count(), 1);
        QCOMPARE(starts.first().first().value<ushort>(), holder.serverPort());
        // Refreshes the row at once without waiting for the timer. It must show the server's state
        // and not the fact that Start was clicked.
        dialog.onPollTimer();
        QCOMPARE(status->text(), QStringLiteral("○ Stopped"));
        QVERIFY2(showsColour(status, QStringLiteral("gray")), qPrintable(status->styleSheet()));

        // The number has to be taken before close(), because a closed server reports port 0.
        const quint16 port = holder.serverPort();
        holder.close();
        button->click();
        // The request reaches the server by a direct call, so it is listening by the time click()
        // returns and the row can be read without waiting.
        QCOMPARE(status->text(), QStringLiteral("● 0 clients"));
        QVERIFY2(showsColour(status, QStringLiteral("green")), qPrintable(status->styleSheet()));
        QCOMPARE(button->text(), QStringLiteral("Stop"));

        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, port);
        // The connection is accepted in the event loop and the row follows with the next poll, so
        // both need waiting. One client is written in the singular.
        QTRY_COMPARE(status->text(), QStringLiteral("● 1 client"));
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE(status->text(), QStringLiteral("● 2 clients"));

        // Stopping also drops the two connected clients, and the row goes back to its first state.
        button->click();
        QCOMPARE(status->text(), QStringLiteral("○ Stopped"));
        QCOMPARE(button->text(), QStringLiteral("Start"));
    }

    void mcpRowShowsTheAddressWhileListening()
    {
        ListeningService server;
        SettingsDialog dialog;
        dialog.setServiceBuilt(SettingsDialog::RemoteService::Mcp, true);
        dialog.setMcpServer(&server);
        connect(&dialog, &SettingsDialog::mcpStartRequested, &server,
            [&server](ushort port) { server.requestStart(port); });
        connect(&dialog, &SettingsDialog::mcpStopRequested, &server,
            [&server] { server.requestStop(); });
        // Borrows a free port from the system and gives it back, so that the MCP server can listen
        // on a known number.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        child<QLineEdit>(dialog, "mcpPortEdit")->setText(QString::number(port));
        child<QPushButton>(dialog, "mcpBtn")->click();
        // While it listens, this row shows the server's address where the WebSocket row shows its
        // number of clients.
        QTRY_COMPARE(
            text(dialog, "mcpStatus"), QStringLiteral("● http://127.0.0.1:%1/mcp").arg(port));
        QCOMPARE(child<QPushButton>(dialog, "mcpBtn")->text(), QStringLiteral("Stop"));
        child<QPushButton>(dialog, "mcpBtn")->click();
        QTRY_COMPARE(text(dialog, "mcpStatus"), QStringLiteral("○ Stopped"));
    }

    void databaseRowShowsTheQueue_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<QString>("colour");
        QTest::newRow("empty") << 0 << "green";
        // 100 waiting jobs still count as normal; the warning colour starts with 101.
        QTest::newRow("100") << 100 << "green";
        QTest::newRow("101") << 101 << "orange";
    }

    void databaseRowShowsTheQueue()
    {
        QFETCH(int, queued);
        QFETCH(QString, colour);
        // Sends the day file to the test's own folder, which is removed after the test.
        SessionDatabase::setFolder(m_settings->path());
        {
            // A real writer on a real day file, its loop not running, so the queue stays.
            DatabaseWorker worker;
            worker.setEnabled(true);
            for (int i = 0; i < queued; ++i)
                worker.onJobFinished(JobPtr::create("MSD80", "STATUS_MOTORDREHZAHL"));
            SettingsDialog dialog;
            QSignalSpy stop(&dialog, &SettingsDialog::databaseStopRequested);
            // Handing over the worker refreshes the row straight away, so the text can be compared
            // without a poll.
            dialog.setDatabaseWorker(&worker);
            QCOMPARE(text(dialog, "dbStatus"), QStringLiteral("● Running  queue: %1").arg(queued));
            QVERIFY2(showsColour(child<QLabel>(dialog, "dbStatus"), colour),
                qPrintable(child<QLabel>(dialog, "dbStatus")->styleSheet()));
            QCOMPARE(child<QPushButton>(dialog, "dbBtn")->text(), QStringLiteral("Stop"));
            // The button only sends a request. Nothing is connected to it here, so the worker goes
            // on until setStopped() is called below.
            child<QPushButton>(dialog, "dbBtn")->click();
            QCOMPARE(stop.count(), 1);
            worker.setStopped(true);
            // The worker changed without telling the dialog; the poll is what brings the row up to
            // date.
            dialog.onPollTimer();
            QCOMPARE(text(dialog, "dbStatus"), QStringLiteral("○ Stopped"));
            QCOMPARE(child<QPushButton>(dialog, "dbBtn")->text(), QStringLiteral("Start"));
        }
        // Reset after the block has destroyed the worker and the dialog, so the folder does not
        // change under a writer that is still in use.
        SessionDatabase::setFolder(QString());
    }

    void runnerRowShowsPauseAndQueuedJobs()
    {
        FakeEdiabasApi api;
        MockSerialDevice ports;
        SettingsDialog dialog;
        QSignalSpy start(&dialog, &SettingsDialog::runnerStartRequested);
        QSignalSpy stop(&dialog, &SettingsDialog::runnerStopRequested);
        // No runner: shown paused, and its button asks for a start.
        dialog.setRunnerThread(nullptr);
        QCOMPARE(text(dialog, "runnerStatus"), QStringLiteral("○ Paused  (0 jobs)"));
        child<QPushButton>(dialog, "runnerBtn")->click();
        QCOMPARE(start.count(), 1);

        // The thread is built in its paused state and not started, so no job is taken from the
        // queue and the number shown stays at 2.
        QRunnerThread runner(true, api, ports);
        CJob a("MSD80", "STATUS_A");
        CJob b("MSD80", "STATUS_B");
        QVERIFY(JobQueue::instance()->addJob(a));
        QVERIFY(JobQueue::instance()->addJob(b));
        // Refreshes the row at once: the number of jobs comes from the shared queue, the state
        // from the runner.
        dialog.setRunnerThread(&runner);
        QCOMPARE(text(dialog, "runnerStatus"), QStringLiteral("○ Paused  (2 jobs)"));
        QVERIFY(showsColour(child<QLabel>(dialog, "runnerStatus"), QStringLiteral("gray")));
        QCOMPARE(child<QPushButton>(dialog, "runnerBtn")->text(), QStringLiteral("Resume"));
        runner.unpause();
        // unpause() does not notify the dialog, so the test waits until its poll timer has picked
        // the change up.
        QTRY_COMPARE(text(dialog, "runnerStatus"), QStringLiteral("● Running  (2 jobs)"));
        QVERIFY(showsColour(child<QLabel>(dialog, "runnerStatus"), QStringLiteral("green")));
        QCOMPARE(child<QPushButton>(dialog, "runnerBtn")->text(), QStringLiteral("Pause"));
        // While the runner is running, the same button asks for a stop and no longer for a start.
        child<QPushButton>(dialog, "runnerBtn")->click();
        QCOMPARE(stop.count(), 1);
        // The queue is shared by the whole process. Jobs left in it would be counted by whatever
        // looks at it next.
        for (const CJob &job : JobQueue::instance()->getJobs())
            JobQueue::instance()->removeJob(job);
    }
};

QTEST_MAIN(TstSettingsDialog)
#include "tst_settingsdialog.moc"
