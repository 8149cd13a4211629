// The font and theme dialogs: the font dialog's choice, and the theme dialog's live preview, its
// saved choice on OK and the exact return of the previous look on every other way out.

#include "core/appsettings.h"
#include "shell/ui/appstartup.h"
#include "shell/ui/fontselectiondialog.h"
#include "shell/mdilookhost.h"
#include "shell/ui/qt_themes.h"
#include "testfolder.h"
#include "shell/ui/themeselectiondialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>

namespace {

class FakeHost : public MdiLookHost
{
public:
    void setMdiAreaBackground(bool fromTheme) override { backgrounds << fromTheme; }
    void repolishSubWindows() override { ++repolishes; }

    QList<bool> backgrounds;
    int repolishes = 0;
};

const QByteArray AlphaTheme
    = "{\"primary\":\"#4F8FD6\",\"secondary\":\"#102030\",\"text\":\"#D8DAE0\",\"base\":\"#"
      "25272D\","
      "\"mantle\":\"#1E2025\",\"crust\":\"#17181C\",\"surface0\":\"#30333B\",\"surface1\":\"#"
      "3C3F48\",\"surface2\":\"#4A4E58\","
      "\"overlay0\":\"#5D616C\",\"overlay1\":\"#747884\",\"overlay2\":\"#8C909B\"}";
const QByteArray BetaTheme = "{\"primary\":\"#C04040\",\"text\":\"#202020\",\"base\":\"#F0F0F0\","
                             "\"mantle\":\"#E0E0E0\",\"crust\":\"#D0D0D0\"}";

QPushButton *standardButton(QDialog &dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox *>()->button(which);
}

} // namespace

class tst_ThemeSelectionDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_families = QFontDatabase::families();
        m_families.erase(
            std::remove_if(m_families.begin(), m_families.end(), QFontDatabase::isPrivateFamily),
            m_families.end());
        QVERIFY(!m_families.isEmpty());
    }

    void init()
    {
        m_folder.reset(new TestFolder);
        AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
        QVERIFY(m_folder->write(QStringLiteral("themes/alpha.json"), AlphaTheme));
        QVERIFY(m_folder->write(QStringLiteral("themes/beta.json"), BetaTheme));
        m_oldThemes = qgetenv("QT_THEMES");
        qputenv("QT_THEMES", m_folder->filePath(QStringLiteral("themes")).toLocal8Bit());

        // The look start-up gives with the stored settings: Fusion, the dark palette, the font and
        // the font sheet.
        m_family = m_families.last();
        AppSettings &settings = AppSettings::instance();
        settings.setValue(SettingsKeys::UiFontFamily, m_family);
        settings.setValue(SettingsKeys::UiFontSize, 9);
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(AppStartup::darkPalette());
        QFont font(m_family);
        font.setPointSize(9);
        QApplication::setFont(font);
        qApp->setStyleSheet(AppStartup::styleSheet(m_family, 9));
    }

    void cleanup()
    {
        qApp->setStyleSheet(QString());
        AppSettings::setFilePathForTesting(QString());
        qputenv("QT_THEMES", m_oldThemes);
        m_folder.reset();
    }

    // --- font dialog ---

    void fontDialogStartsFromSettings()
    {
        AppSettings::instance().setValue(SettingsKeys::UiFontSize, 13);
        FontSelectionDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Font Selection"));
        QCOMPARE(dialog.selectedSize(), 13);
        QCOMPARE(
            dialog.selectedFamily(), dialog.findChild<QFontComboBox *>()->currentFont().family());

        QSpinBox *size = dialog.findChild<QSpinBox *>();
        QCOMPARE(size->minimum(), 6);
        QCOMPARE(size->maximum(), 72);
        size->setValue(100);
        QCOMPARE(dialog.selectedSize(), 72);
        size->setValue(17);

        QLabel *preview = nullptr;
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            if (label->text().startsWith(QLatin1String("The quick brown fox")))
                preview = label;
        }
        QVERIFY(preview);
        QCOMPARE(preview->text(), FontSelectionDialog::sampleText());
        QCOMPARE(preview->text().split(QLatin1Char('\n')).size(), 4);
        QCOMPARE(preview->font().pointSize(), 17);
    }

    void fontDialogButtons()
    {
        {
            FontSelectionDialog dialog;
            dialog.show();
            QPushButton *apply = standardButton(dialog, QDialogButtonBox::Apply);
            QCOMPARE(apply->text(), QStringLiteral("Apply"));
            apply->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        {
            FontSelectionDialog dialog;
            dialog.show();
            standardButton(dialog, QDialogButtonBox::Cancel)->click();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
    }

    // --- theme dialog ---

    void cancelRestoresTheLookExactly_data()
    {
        QTest::addColumn<bool>("withStyleSheet");
        QTest::newRow("start-up look") << true;
        QTest::newRow("no style sheet") << false;
    }

    void cancelRestoresTheLookExactly()
    {
        QFETCH(bool, withStyleSheet);
        if (!withStyleSheet)
            qApp->setStyleSheet(QString());
        const Look before = currentLook();

        FakeHost host;
        ThemeSelectionDialog dialog(&host, nullptr);
        dialog.show();
        waitForThemes(dialog);
        QCOMPARE(host.backgrounds.size(), 0);

        previewSomethingElse(dialog);
        QVERIFY(QApplication::palette().color(QPalette::Highlight)
            == QColor(QStringLiteral("#4F8FD6")));
        QCOMPARE(QApplication::font().pointSize(), 14);
        QVERIFY(qApp->styleSheet() != before.styleSheet);
        QCOMPARE(host.backgrounds.last(), true);
        const int repolishes = host.repolishes;

        standardButton(dialog, QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        compareLook(before);
        QCOMPARE(host.backgrounds.last(), false);
        QVERIFY(host.repolishes > repolishes);
        // Nothing was saved.
        QCOMPARE(AppSettings::instance().value(SettingsKeys::UiFontSize).toInt(), 9);
        QCOMPARE(AppSettings::instance().value(SettingsKeys::UiColorTheme).toString(), QString());
    }

    void escapeAndCloseRestoreWhenTheDialogGoes_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("window closed") << false;
    }

    void escapeAndCloseRestoreWhenTheDialogGoes()
    {
        QFETCH(bool, escape);
        const Look before = currentLook();
        FakeHost host;
        {
            ThemeSelectionDialog dialog(&host, nullptr);
            dialog.show();
            waitForThemes(dialog);
            previewSomethingElse(dialog);
            if (escape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.close();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        compareLook(before);
        QCOMPARE(host.backgrounds.last(), false);
    }

    void restoreUsesFusionForTheDefaultStyle()
    {
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStringLiteral("Windows"));
        {
            ThemeSelectionDialog dialog(nullptr, nullptr);
            standardButton(dialog, QDialogButtonBox::Cancel)->click();
        }
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
    }

    void okSavesTheChoiceAndKeepsTheLook()
    {
        FakeHost host;
        ThemeSelectionDialog dialog(&host, nullptr);
        dialog.show();
        waitForThemes(dialog);
        previewSomethingElse(dialog);
        const QPalette previewed = QApplication::palette();
        const QString sheet = qApp->styleSheet();
        const QString family = dialog.findChildren<QComboBox *>().at(1)->currentText();

        standardButton(dialog, QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        AppSettings &settings = AppSettings::instance();
        QCOMPARE(settings.value(SettingsKeys::UiFontFamily).toString(), family);
        QCOMPARE(settings.value(SettingsKeys::UiFontSize).toInt(), 14);
        QCOMPARE(settings.value(SettingsKeys::UiBaseStyle).toString(), QStringLiteral("windows"));
        QCOMPARE(settings.value(SettingsKeys::UiColorTheme).toString(), QStringLiteral("alpha"));
        QCOMPARE(settings.value(SettingsKeys::UiMdiAreaThemeBg).toBool(), true);
        QCOMPARE(QApplication::palette(), previewed);
        QCOMPARE(qApp->styleSheet(), sheet); // the extended sheet stays for the run
        QVERIFY(sheet.contains(QLatin1String("QGroupBox::title")));
    }

    // A stored family that is not installed (the default made for another platform) shows as the
    // system's interface font, and OK without a change writes nothing: the next start still uses
    // the system font, not the family that sorts first.
    void missingFamilyResolvesAndUntouchedOkSavesNothing()
    {
        AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("fresh.ini")));
        AppSettings::instance().setValue(
            SettingsKeys::UiFontFamily, QStringLiteral("No Such Family Morva"));
        const QFont before = QApplication::font();
        const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        QCOMPARE(AppStartup::resolvedFontFamily(QStringLiteral("No Such Family Morva")), system);
        QCOMPARE(AppStartup::resolvedFontFamily(m_family), m_family);

        FakeHost host;
        ThemeSelectionDialog dialog(&host, nullptr);
        dialog.show();
        waitForThemes(dialog);
        auto *familyBox = dialog.findChildren<QComboBox *>().at(1);
        QCOMPARE(familyBox->currentText(), system);
        standardButton(dialog, QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        QSettings file(AppSettings::instance().path(), QSettings::IniFormat);
        QCOMPARE(file.allKeys(), QStringList{QStringLiteral("ui/fontFamily")});
        QCOMPARE(file.value(QStringLiteral("ui/fontFamily")).toString(),
            QStringLiteral("No Such Family Morva"));
        QCOMPARE(QApplication::font(), before);
    }

    void storedValuesSelectItemsWithoutPreview_data()
    {
        QTest::addColumn<QString>("storedStyle");
        QTest::addColumn<QString>("storedTheme");
        QTest::addColumn<int>("styleIndex");
        QTest::addColumn<int>("themeRow");
        QTest::addColumn<QString>("shownStyle");

        QTest::newRow("capitalised style matches nothing") << "Fusion"
                                                           << "" << 0 << 0 << "default";
        QTest::newRow("lower-case style") << "windows"
                                          << "" << -1 << 0 << "windows";
        QTest::newRow("theme found") << "default"
                                     << "beta" << 0 << 2 << "default";
        QTest::newRow("theme not found") << "default"
                                         << "gamma" << 0 << 0 << "default";
    }

    void storedValuesSelectItemsWithoutPreview()
    {
        QFETCH(QString, storedStyle);
        QFETCH(QString, storedTheme);
        QFETCH(int, styleIndex);
        QFETCH(int, themeRow);
        QFETCH(QString, shownStyle);
        AppSettings &settings = AppSettings::instance();
        settings.setValue(SettingsKeys::UiBaseStyle, storedStyle);
        settings.setValue(SettingsKeys::UiColorTheme, storedTheme);
        const Look before = currentLook();

        FakeHost host;
        ThemeSelectionDialog dialog(&host, nullptr);
        dialog.show();
        waitForThemes(dialog);
        QComboBox *style = dialog.findChildren<QComboBox *>().at(0);
        if (styleIndex >= 0)
            QCOMPARE(style->currentIndex(), styleIndex);
        QCOMPARE(style->currentData().toString(), shownStyle);
        QCOMPARE(dialog.findChild<QListWidget *>()->currentRow(), themeRow);

        // No preview ran: the look and the main window are untouched.
        QCOMPARE(host.backgrounds.size(), 0);
        QCOMPARE(host.repolishes, 0);
        compareLook(before);

        // OK without a change saves nothing: what was stored stays, even what the boxes could
        // not show.
        standardButton(dialog, QDialogButtonBox::Ok)->click();
        QCOMPARE(settings.value(SettingsKeys::UiBaseStyle).toString(), storedStyle);
        QCOMPARE(settings.value(SettingsKeys::UiColorTheme).toString(), storedTheme);
    }

    void themeListAndNoneRow()
    {
        ThemeSelectionDialog dialog(nullptr, nullptr);
        QListWidget *list = dialog.findChild<QListWidget *>();
        QVERIFY(!list->isEnabled());
        QCOMPARE(list->item(0)->text(), QStringLiteral("(None — use base style colors)"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Loading themes…"));
        dialog.show();
        waitForThemes(dialog);
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(1)->text(), QStringLiteral("alpha"));
        QCOMPARE(list->item(2)->text(), QStringLiteral("beta"));

        list->setCurrentRow(2);
        QCOMPARE(
            QApplication::palette().color(QPalette::Highlight), QColor(QStringLiteral("#C04040")));
        // Row 0 gives the style's own colours, not the built-in dark palette.
        list->setCurrentRow(0);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
            QApplication::style()->standardPalette().color(QPalette::Window));
        QVERIFY(QApplication::palette().color(QPalette::Window)
            != AppStartup::darkPalette().color(QPalette::Window));
    }

    // The style sheet tester's switch is not one of the user's controls, and clicking through the
    // themes leaves OK and Cancel where they were.
    void noTestingButtonAndButtonsStayPut()
    {
        ThemeSelectionDialog dialog(nullptr, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        waitForThemes(dialog);
        for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
            QVERIFY2(
                !button->text().contains(QLatin1String("Testing")), qPrintable(button->text()));
        QAbstractButton *ok = standardButton(dialog, QDialogButtonBox::Ok);
        QAbstractButton *cancel = standardButton(dialog, QDialogButtonBox::Cancel);
        const QRect okAt = ok->geometry();
        const QRect cancelAt = cancel->geometry();
        QListWidget *list = dialog.findChild<QListWidget *>();
        for (int row : {1, 2, 0, 2}) {
            list->setCurrentRow(row);
            QCoreApplication::processEvents();
            QCOMPARE(ok->geometry(), okAt);
            QCOMPARE(cancel->geometry(), cancelAt);
        }
    }

    void testingExtraTogglesTheSheet()
    {
        FakeHost host;
        ThemeSelectionDialog dialog(&host, nullptr);
        const QComboBox *font = dialog.findChildren<QComboBox *>().at(1);
        const int size = dialog.findChild<QSpinBox *>()->value();
        dialog.onTestingExtraClicked();
        QCOMPARE(qApp->styleSheet(),
            ThemeSelectionDialog::extendedStyleSheet(font->currentText(), size));
        QCOMPARE(host.repolishes, 1);
        dialog.onTestingExtraClicked();
        QCOMPARE(qApp->styleSheet(), AppStartup::styleSheet(font->currentText(), size));
        QCOMPARE(host.repolishes, 2);
        QCOMPARE(host.backgrounds.size(), 0);
    }

    void extendedSheet()
    {
        const QString sheet
            = ThemeSelectionDialog::extendedStyleSheet(QStringLiteral("Noto Sans"), 11);
        QVERIFY(sheet.startsWith(AppStartup::styleSheet(QStringLiteral("Noto Sans"), 11)));
        QCOMPARE(sheet.count(QLatin1Char('{')), 36);
        QCOMPARE(sheet.count(QLatin1Char('}')), 36);
        QVERIFY(sheet.trimmed().endsWith(
            QLatin1String("QLabel[heading=\"true\"] { font-weight: bold; }")));
    }

private:
    struct Look
    {
        QPalette palette;
        QString styleSheet;
        QFont font;
        QString styleName; // empty while a style sheet wraps the style
    };

    static Look currentLook()
    {
        return {QApplication::palette(), qApp->styleSheet(), QApplication::font(),
            QApplication::style()->name()};
    }

    static void compareLook(const Look &before)
    {
        QCOMPARE(QApplication::palette(), before.palette);
        QCOMPARE(QApplication::palette().resolveMask(), before.palette.resolveMask());
        QCOMPARE(qApp->styleSheet(), before.styleSheet);
        QCOMPARE(QApplication::font(), before.font);
        QCOMPARE(QApplication::style()->name(), before.styleName);
    }

    static void waitForThemes(ThemeSelectionDialog &dialog)
    {
        QListWidget *list = dialog.findChild<QListWidget *>();
        QTRY_VERIFY(list->isEnabled());
    }

    // Another style, theme, size and background, and the extended sheet.
    void previewSomethingElse(ThemeSelectionDialog &dialog)
    {
        QComboBox *style = dialog.findChildren<QComboBox *>().at(0);
        style->setCurrentIndex(style->findData(QStringLiteral("windows")));
        dialog.findChild<QListWidget *>()->setCurrentRow(1);
        QComboBox *font = dialog.findChildren<QComboBox *>().at(1);
        font->setCurrentIndex(0);
        dialog.findChild<QSpinBox *>()->setValue(14);
        dialog.findChild<QCheckBox *>()->setChecked(true);
        dialog.onTestingExtraClicked();
    }

    std::unique_ptr<TestFolder> m_folder;
    QByteArray m_oldThemes;
    QStringList m_families;
    QString m_family;
};

QTEST_MAIN(tst_ThemeSelectionDialog)
#include "tst_themeselectiondialog.moc"
