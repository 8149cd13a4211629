// Every field of every settings window, changed as a user changes it and left by each way the
// window closes (its Close button, Escape, the window's close button), is what a new window shows
// after a restart: a new window over the same morva.ini (and the same working folder, for the
// chat's prompt files), built after the old one is gone. The multi-curve plot's choice is no
// stored setting: there, each way of closing hands the ticked results to the plot.

#include "ai/ui/aichatsettingsdialog.h"
#include "core/cjobresultpair.h"
#include "core/unitsystem.h"
#include "fakemoduleinspector.h"
#include "logging/ui/loggingsettingswidget.h"
#include "memorysecretstore.h"
#include "namedchild.h"
#include "plots/ui/multicurveplotsettingsdialog.h"
#include "remote/relaysettings.h"
#include "remote/ui/relaysettingsdialog.h"
#include "settingsfolder.h"
#include "shell/ui/settingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include <functional>

namespace {

enum class Window { Logging, Settings, AiChat, Relay };

// One field: how the user changes it in an open window, and what a window shows of it.
struct Field
{
    Window window;
    const char *name;
    std::function<void(QWidget *)> change;
    std::function<QString(QWidget *)> shown;
    QString expected;
};

void clickBox(QWidget *window, const char *name)
{
    child<QCheckBox>(*window, name)->click();
}

QString ticked(QWidget *window, const char *name)
{
    return child<QCheckBox>(*window, name)->isChecked() ? QStringLiteral("ticked")
                                                        : QStringLiteral("clear");
}

// Typed as a user types: the old text selected and replaced key by key.
void retype(QWidget *edit, const QString &text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

Field box(Window window, const char *name, const char *after)
{
    return {window, name, [name](QWidget *w) { clickBox(w, name); },
        [name](QWidget *w) { return ticked(w, name); }, QLatin1String(after)};
}

Field comboIndex(Window window, const char *name, int index)
{
    return {window, name,
        [name, index](QWidget *w) { child<QComboBox>(*w, name)->setCurrentIndex(index); },
        [name](QWidget *w) { return QString::number(child<QComboBox>(*w, name)->currentIndex()); },
        QString::number(index)};
}

Field typed(Window window, const char *name, const QString &text)
{
    return {window, name, [name, text](QWidget *w) { retype(child<QLineEdit>(*w, name), text); },
        [name](QWidget *w) { return child<QLineEdit>(*w, name)->text(); }, text};
}

// A spin box typed into; it shows its value.
Field spinTyped(Window window, const char *name, const QString &text)
{
    return {window, name, [name, text](QWidget *w) { retype(child<QSpinBox>(*w, name), text); },
        [name](QWidget *w) { return QString::number(child<QSpinBox>(*w, name)->value()); }, text};
}

} // namespace

class TstSettingsKept : public QObject
{
    Q_OBJECT

private:
    QList<Field> fields() const
    {
        // Below the working folder, which each test's own temporary folder is.
        const QString logFolder = QStringLiteral("elsewhere");
        return {
            // Logging Settings (the data logger's form, a window of its own).
            box(Window::Logging, "chkComma", "ticked"),
            box(Window::Logging, "chkFillCols", "clear"),
            box(Window::Logging, "chkMarker", "ticked"),
            box(Window::Logging, "chkColUnit", "ticked"),
            box(Window::Logging, "chkImmediateStart", "ticked"),
            box(Window::Logging, "chkCompatibleCsv", "ticked"),
            box(Window::Logging, "chkUserUnits", "ticked"),
            comboIndex(Window::Logging, "cmdTimeFormat", 3),
            comboIndex(Window::Logging, "cmbCSVSep", 2),
            {Window::Logging, "cmbPrefix",
                [](QWidget *w) {
                    retype(child<QComboBox>(*w, "cmbPrefix")->lineEdit(), QStringLiteral("trip_"));
                },
                [](QWidget *w) { return child<QComboBox>(*w, "cmbPrefix")->currentText(); },
                QStringLiteral("trip_")},
            typed(Window::Logging, "txtLogFIle", logFolder),
            spinTyped(Window::Logging, "spinRowInterval", QStringLiteral("100")),
            // Settings: the services page.
            box(Window::Settings, "wsCheck", "clear"),
            box(Window::Settings, "wsLanCheck", "ticked"),
            box(Window::Settings, "dbCheck", "clear"),
            box(Window::Settings, "runnerCheck", "clear"),
            box(Window::Settings, "mcpCheck", "ticked"),
            typed(Window::Settings, "wsPortEdit", QStringLiteral("40001")),
            typed(Window::Settings, "mcpPortEdit", QStringLiteral("40002")),
            typed(Window::Settings, "mcpOriginsEdit", QStringLiteral("https://one.example:8443")),
            // Settings: the EDIABAS page. The ECU folder lives in the library's own file.
            {Window::Settings, "cmbImpl",
                [](QWidget *w) {
                    child<QListWidget>(*w, "categoryList")->setCurrentRow(1);
                    child<QComboBox>(*w, "cmbImpl")->setCurrentIndex(1);
                },
                [](QWidget *w) {
                    return child<QComboBox>(*w, "cmbImpl")->currentData().toString();
                },
                QStringLiteral("bmw")},
            {Window::Settings, "lineEcuPath",
                [](QWidget *w) {
                    child<QListWidget>(*w, "categoryList")->setCurrentRow(1);
                    retype(child<QLineEdit>(*w, "lineEcuPath"), QStringLiteral("/data/ecu-b"));
                },
                // A new page shows what the library's file holds.
                [](QWidget *w) {
                    child<QListWidget>(*w, "categoryList")->setCurrentRow(1);
                    return child<QLineEdit>(*w, "lineEcuPath")->text();
                },
                QStringLiteral("/data/ecu-b")},
            // Settings: the units page, which the running program follows at once.
            {Window::Settings, "unitSystemCombo",
                [](QWidget *w) {
                    auto *combo = child<QComboBox>(*w, "unitSystemCombo");
                    combo->setCurrentIndex(combo->findData(int(UnitSystem::System::Imperial)));
                },
                [](QWidget *w) {
                    return child<QComboBox>(*w, "unitSystemCombo")->currentText() + QLatin1Char('|')
                        + QString::number(int(UnitSystem::current().system));
                },
                QStringLiteral("Imperial (mph, °F, psi, gal)|%1")
                    .arg(int(UnitSystem::System::Imperial))},
            {Window::Settings, "mixtureCombo",
                [](QWidget *w) {
                    auto *combo = child<QComboBox>(*w, "mixtureCombo");
                    combo->setCurrentIndex(combo->findData(int(UnitSystem::Mixture::Lambda)));
                },
                [](QWidget *w) {
                    return child<QComboBox>(*w, "mixtureCombo")->currentText() + QLatin1Char('|')
                        + QString::number(int(UnitSystem::current().mixture));
                },
                QStringLiteral("Lambda|%1").arg(int(UnitSystem::Mixture::Lambda))},
            {Window::Settings, "stoichRatioSpin",
                [](QWidget *w) {
                    retype(child<QDoubleSpinBox>(*w, "stoichRatioSpin"), QStringLiteral("9.8"));
                },
                [](QWidget *w) {
                    return QString::number(child<QDoubleSpinBox>(*w, "stoichRatioSpin")->value())
                        + QLatin1Char('|') + QString::number(UnitSystem::current().stoichRatio);
                },
                QStringLiteral("9.8|9.8")},
            // AI Chat Settings: the prompt goes into its file, the rest into morva.ini.
            spinTyped(Window::AiChat, "maxToolCallsSpin", QStringLiteral("9")),
            {Window::AiChat, "promptCombo",
                [](QWidget *w) { child<QComboBox>(*w, "promptCombo")->setCurrentIndex(1); },
                [](QWidget *w) {
                    return child<QComboBox>(*w, "promptCombo")->currentData().toString();
                },
                QStringLiteral("config/ai_system_prompt_compact.txt")},
            {Window::AiChat, "promptEdit",
                [](QWidget *w) {
                    auto *edit = child<QPlainTextEdit>(*w, "promptEdit");
                    edit->setFocus();
                    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
                    QTest::keyClicks(edit, QStringLiteral(" Answer briefly."));
                },
                [](QWidget *w) { return child<QPlainTextEdit>(*w, "promptEdit")->toPlainText(); },
                QStringLiteral("Default prompt. Answer briefly.")},
            // Phone Streaming Relay: the secret goes into the secret store; its field only ever
            // shows what was typed.
            typed(Window::Relay, "relayHost", QStringLiteral("other.example")),
            spinTyped(Window::Relay, "relayPort", QStringLiteral("5100")),
            spinTyped(Window::Relay, "relayViewerPort", QStringLiteral("7600")),
            {Window::Relay, "relaySecret",
                [](QWidget *w) {
                    retype(child<QLineEdit>(*w, "relaySecret"), QStringLiteral("Zyx987wvu654"));
                },
                [](QWidget *w) {
                    const QString typed = child<QLineEdit>(*w, "relaySecret")->text();
                    return typed.isEmpty() ? QString::fromLatin1(RelaySettings::load().secret)
                                           : typed;
                },
                QStringLiteral("Zyx987wvu654")},
        };
    }

    QWidget *open(Window window)
    {
        QWidget *shown = nullptr;
        switch (window) {
        case Window::Logging:
            shown = new LoggingSettingsWidget(nullptr);
            shown->setWindowFlags(Qt::Dialog);
            break;
        case Window::Settings: {
            auto *dialog = new SettingsDialog;
            dialog->setServiceBuilt(SettingsDialog::RemoteService::WebSocket, true);
            dialog->setServiceBuilt(SettingsDialog::RemoteService::Mcp, true);
            shown = dialog;
            break;
        }
        case Window::AiChat:
            shown = new AIChatSettingsDialog(QString());
            break;
        case Window::Relay:
            shown = new RelaySettingsDialog;
            break;
        }
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->show();
        return shown;
    }

    static void closeBy(QWidget *window, const QString &way)
    {
        if (way == QLatin1String("Close button")) {
            if (auto *settings = qobject_cast<SettingsDialog *>(window))
                child<QPushButton>(*settings, "applyButton")->click();
            else
                window->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        } else if (way == QLatin1String("Escape")) {
            QTest::keyClick(window, Qt::Key_Escape);
        } else {
            window->close();
        }
    }

    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<FakeModuleInspector> m_inspector;
    std::unique_ptr<MemorySecretStore::Installed> m_secrets;
    QByteArray m_oldHome;

private slots:
    void initTestCase()
    {
        // The default log folder is made in the home folder: keep it out of the real one.
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QDir::tempPath().toLocal8Bit());
    }
    void cleanupTestCase() { qputenv("HOME", m_oldHome); }

    void init()
    {
        m_folder = std::make_unique<SettingsFolder>();
        QVERIFY(QDir().mkpath(m_folder->filePath(QStringLiteral("elsewhere"))));
        QVERIFY(m_folder->write(QStringLiteral("config/ai_system_prompt.txt"), "Default prompt."));
        QVERIFY(m_folder->write(QStringLiteral("config/ai_system_prompt_compact.txt"), "Compact."));
        // EdiabasLib as the loaded library, with its configuration file beside it.
        m_inspector = std::make_unique<FakeModuleInspector>();
        QVERIFY(m_folder->write(QStringLiteral("lib/libapi64.so"), "ELF"));
        QVERIFY(m_folder->write(QStringLiteral("lib/EdiabasLib.config"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <appSettings>\n"
            "    <add key=\"EcuPath\" value=\"/data/ecu-a\"/>\n  </appSettings>\n"
            "</configuration>\n"));
        m_inspector->setEdiabasLibMapped(m_folder->filePath(QStringLiteral("lib/libapi64.so")));
        UnitSystem::setCurrent(UnitSystem::Choice());
        // Phone streaming set up, its secret in the (in-memory) secret store.
        m_secrets = std::make_unique<MemorySecretStore::Installed>();
        RelaySettings relay;
        relay.host = QStringLiteral("relay.example");
        QString error;
        QVERIFY2(relay.save(QStringLiteral("Abc123def456"), &error), qPrintable(error));
    }
    void cleanup()
    {
        m_secrets.reset();
        UnitSystem::setCurrent(UnitSystem::Choice());
        m_inspector.reset();
        m_folder.reset();
    }

    void everyFieldIsKeptHoweverTheWindowCloses_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("way");
        const QList<Field> all = fields();
        for (int i = 0; i < all.size(); ++i) {
            for (const char *way : {"Close button", "Escape", "window's close button"})
                QTest::addRow("%s, %s", all[i].name, way) << i << QString::fromLatin1(way);
        }
    }

    void everyFieldIsKeptHoweverTheWindowCloses()
    {
        QFETCH(int, field);
        QFETCH(QString, way);
        const Field row = fields().at(field);

        QPointer<QWidget> window = open(row.window);
        const QString before = row.shown(window);
        row.change(window);
        QCOMPARE(row.shown(window), row.expected);
        QVERIFY2(before != row.expected, "the change must differ from what the window showed");
        closeBy(window, way);
        QVERIFY(!window || window->isHidden());
        delete window.data();

        // The restart: the units the process follows are read anew from the file, as at start.
        UnitSystem::setCurrent(UnitSystem::fromSettings());
        QPointer<QWidget> restarted = open(row.window);
        QCOMPARE(row.shown(restarted), row.expected);
        delete restarted.data();
    }

    // The plot's choice of results is no stored setting: each way of closing hands the ticked
    // results to the plot, which draws them at once.
    void multiCurveChoiceReachesThePlotHoweverItCloses_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"Close button", "Escape", "window's close button"})
            QTest::addRow("%s", way) << QString::fromLatin1(way);
    }

    void multiCurveChoiceReachesThePlotHoweverItCloses()
    {
        QFETCH(QString, way);
        const auto pair = [](const char *job, const char *result) {
            CJobResultPair p;
            p.jobKey = QLatin1String(job);
            p.resultName = result;
            return p;
        };
        MultiCurvePlotSettingsDialog dialog;
        dialog.setSelected({pair("A", "RPM")});
        dialog.setResults({pair("A", "RPM"), pair("A", "TEMP")});
        dialog.show();
        auto *table = child<QTableWidget>(dialog, "tableWidget");
        table->item(0, 0)->setCheckState(Qt::Unchecked);
        table->item(1, 0)->setCheckState(Qt::Checked);
        QSignalSpy chosen(&dialog, &MultiCurvePlotSettingsDialog::settingsChanged);
        closeBy(&dialog, way);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(chosen.size(), 1);
        const auto pairs = chosen.at(0).at(0).value<QList<CJobResultPair>>();
        QCOMPARE(pairs.size(), 1);
        QCOMPARE(pairs.at(0).jobKey, QStringLiteral("A"));
        QCOMPARE(pairs.at(0).resultName, std::string("TEMP"));
    }
};

QTEST_MAIN(TstSettingsKept)
#include "tst_settingskept.moc"
