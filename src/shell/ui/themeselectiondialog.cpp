/*
 * Lets the user choose base style, colour theme, font and MDI background while the whole
 * application shows each choice at once. The constructor keeps two sets of starting values: the
 * look in use, which restoreInitialLook puts back, and what the widgets show, which saveSettings
 * compares with. The theme names arrive later, when a scan on another thread ends in
 * onThemesReady. A change in a widget leads to onPreviewChanged, which applies the values of all
 * the widgets together. Settings are written on OK only; a dialog left in another way restores the
 * look.
 */
#include "shell/ui/themeselectiondialog.h"

#include "core/appsettings.h"
#include "shell/ui/appstartup.h"
#include "shell/ui/qt_themes.h"
#include "shell/mdilookhost.h"
#include "shell/ui/themescanner.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace {

// Item data of the built-in entry and a value the style setting can hold. Qt has no style of this
// name, so createStyle has to translate it.
const char DefaultStyle[] = "default";

// "default" stands for the Fusion style, both in the preview and when restoring.
QStyle *createStyle(const QString &style)
{
    return qt_themes::createStyle(
        style == QLatin1String(DefaultStyle) ? QStringLiteral("fusion") : style);
}

// Builds a new font from family and size alone, so weight, slant and other traits of the font in
// use are not carried over. Restoring therefore sets the saved QFont and does not come through
// here.
void setApplicationFont(const QString &family, int pointSize)
{
    QFont font(family);
    font.setPointSize(pointSize);
    QApplication::setFont(font);
}

} // namespace

ThemeSelectionDialog::ThemeSelectionDialog(MdiLookHost *mainWindow, QWidget *parent)
    : QDialog(parent)
    , m_mainWindow(mainWindow)
    , m_styleCombo(new QComboBox(this))
    , m_themeList(new QListWidget(this))
    , m_fontCombo(new QComboBox(this))
    , m_sizeSpin(new QSpinBox(this))
    , m_mdiBgCheck(new QCheckBox(tr("MdiArea background from theme"), this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(tr("Themes"));
    setMinimumSize(480, 520);

    const AppSettings &settings = AppSettings::instance();
    m_initialStyle = settings.get(SettingsKeys::UiBaseStyle);
    m_initialTheme = settings.get(SettingsKeys::UiColorTheme);
    m_initialFamily = settings.get(SettingsKeys::UiFontFamily);
    m_initialSize = settings.get(SettingsKeys::UiFontSize);
    m_initialMdiBg = settings.get(SettingsKeys::UiMdiAreaThemeBg);
    // Palette, style sheet and font are copied as they are in use, before a preview can replace
    // them. The stored settings would not do for this: a stored family that is not installed, for
    // one, is not the font on the screen.
    m_initialPalette = QApplication::palette();
    m_initialStyleSheet = qApp->styleSheet();
    m_initialFont = QApplication::font();

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(16, 16, 16, 16);

    auto *form = new QFormLayout;
    form->setSpacing(8);

    m_styleCombo->addItem(tr("Default (Built-in)"), QString::fromLatin1(DefaultStyle));
    // The data is the key in lower case, "Fusion" as "fusion", and that is the form saved. The
    // search for the stored style further down is case sensitive and relies on it.
    for (const QString &key : QStyleFactory::keys())
        m_styleCombo->addItem(key, key.toLower());
    form->addRow(tr("Base Style:"), m_styleCombo);

    m_themeList->setMaximumHeight(160);
    // Row 0 stays for good and means no theme; currentThemeName counts on the theme names starting
    // at row 1.
    m_themeList->addItem(tr("(None — use base style colors)"));
    // A placeholder that onThemesReady removes. The list is disabled until then, so the user
    // cannot pick this line as if it were a theme.
    m_themeList->addItem(tr("Loading themes…"));
    m_themeList->setCurrentRow(0);
    m_themeList->setEnabled(false);
    form->addRow(tr("Color Theme:"), m_themeList);

    for (const QString &family : QFontDatabase::families()) {
        // Private families are internal fonts of the system that are not meant to be offered for
        // choice.
        if (!QFontDatabase::isPrivateFamily(family))
            m_fontCombo->addItem(family);
    }
    m_sizeSpin->setRange(6, 72);
    m_sizeSpin->setSuffix(QStringLiteral(" pt"));
    auto *fontRow = new QHBoxLayout;
    fontRow->addWidget(m_fontCombo, 3);
    fontRow->addWidget(m_sizeSpin, 1);
    form->addRow(tr("Font:"), fontRow);
    form->addRow(m_mdiBgCheck);
    layout->addLayout(form);

    auto *preview = new QFrame(this);
    preview->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto *previewLayout = new QVBoxLayout(preview);
    previewLayout->setSpacing(8);
    previewLayout->setContentsMargins(12, 12, 12, 12);
    previewLayout->addWidget(new QLabel(tr("Preview:"), preview));
    auto *sample = new QGroupBox(tr("Sample Group"), preview);
    auto *sampleLayout = new QVBoxLayout(sample);
    sampleLayout->addWidget(new QLabel(tr("The quick brown fox jumps over the lazy dog."), sample));
    sampleLayout->addWidget(new QLineEdit(QStringLiteral("STATUS_DREHZAHL_WERT [rpm]"), sample));
    auto *sampleRow = new QHBoxLayout;
    sampleRow->addWidget(new QPushButton(tr("Push Button"), sample));
    auto *sampleCheck = new QCheckBox(tr("Check Box"), sample);
    sampleCheck->setChecked(true);
    sampleRow->addWidget(sampleCheck);
    sampleRow->addStretch();
    sampleLayout->addLayout(sampleRow);
    previewLayout->addWidget(sample);
    layout->addWidget(preview, 1);

    // The extended style sheet is a tool for whoever works on the style sheets, not a choice for
    // the user: no button offers it (a hidden button of a button box shows again at its next
    // layout, and moves OK and Cancel); the slot still toggles it for the one who calls it.
    // Every change shows at once; the ways out say what becomes of it.
    m_buttons->button(QDialogButtonBox::Ok)->setToolTip(tr("Keeps the look shown."));
    m_buttons->button(QDialogButtonBox::Cancel)
        ->setToolTip(tr("Puts back the look the program had when this window opened; so do "
                        "Escape and the window's close button."));
    layout->addWidget(m_buttons);

    // Initial values before anything is connected, so that none of them starts a preview.
    if (!m_initialStyle.isEmpty() && m_initialStyle != QLatin1String(DefaultStyle)) {
        const int index = m_styleCombo->findData(
            m_initialStyle, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A stored style that Qt does not offer here leaves the first entry selected, the built-in
        // one. m_shownStyle then records that entry, so OK without a change keeps the stored name.
        if (index >= 0)
            m_styleCombo->setCurrentIndex(index);
    }
    // A stored family that is not installed shows as the family the application really uses.
    const QString family = AppStartup::resolvedFontFamily(m_initialFamily);
    int familyIndex = m_fontCombo->findText(family, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (familyIndex < 0 && !family.isEmpty()) {
        // The system's interface font can be a name the list does not carry; never show another.
        m_fontCombo->insertItem(0, family);
        familyIndex = 0;
    }
    if (familyIndex >= 0)
        m_fontCombo->setCurrentIndex(familyIndex);
    // Records what the widgets ended up showing, which can differ from what is stored. If the
    // stored family is missing and "Arial" is shown for it, saveSettings compares with "Arial" and
    // writes nothing until another family is picked.
    m_shownFamily = m_fontCombo->currentText();
    m_shownStyle = m_styleCombo->currentData().toString();
    m_sizeSpin->setValue(m_initialSize);
    m_mdiBgCheck->setChecked(m_initialMdiBg);

    // Has no parent because it moves to another thread and deletes itself after the scan. If the
    // dialog goes first, Qt drops the connection and the result reaches nobody. Otherwise the slot
    // runs in the dialog's thread, as it must to touch widgets.
    auto *scanner = new ThemeScanner;
    connect(scanner, &ThemeScanner::themesReady, this, &ThemeSelectionDialog::onThemesReady);
    scanner->runInThread();

    connect(m_styleCombo, &QComboBox::currentIndexChanged, this,
        &ThemeSelectionDialog::onPreviewChanged);
    connect(m_fontCombo, &QComboBox::currentIndexChanged, this,
        &ThemeSelectionDialog::onPreviewChanged);
    // Follows the current row and not clicks, so moving through the list with the arrow keys
    // previews each theme too.
    connect(m_themeList, &QListWidget::currentRowChanged, this,
        &ThemeSelectionDialog::onPreviewChanged);
    // The stored theme is selected with signals blocked once the list is there; any other change
    // of the row is the user's.
    connect(m_themeList, &QListWidget::currentRowChanged, this, [this] { m_themeChosen = true; });
    connect(m_sizeSpin, &QSpinBox::valueChanged, this, &ThemeSelectionDialog::onPreviewChanged);
    connect(m_mdiBgCheck, &QCheckBox::toggled, this, &ThemeSelectionDialog::onPreviewChanged);

    // Nothing is applied here, as the preview already shows the chosen look. accept() sets the
    // result that keeps the destructor from undoing it.
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        saveSettings();
        accept();
    });
    // Runs for the Cancel button. Escape and the window's close button make QDialog call reject()
    // without passing here; for them the destructor puts the look back.
    connect(m_buttons, &QDialogButtonBox::rejected, this, [this] {
        restoreInitialLook();
        reject();
    });
}

ThemeSelectionDialog::~ThemeSelectionDialog()
{
    // A dialog that was never answered has the result 0, which is Rejected, so deleting it
    // restores the look as well. After Cancel the same saved values are simply set once more.
    if (result() != QDialog::Accepted && !m_restoring)
        restoreInitialLook();
}

QString ThemeSelectionDialog::extendedStyleSheet(const QString &family, int pointSize)
{
    // Apart from "transparent" the rules name no colour, so the same text serves whichever palette
    // is in use.
    static const char *const rules[] = {
        "QGroupBox { border: 1px solid; border-radius: 4px; margin-top: 12px; padding-top: 6px; }",
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px; "
        "padding: 0 6px; font-weight: bold; }",
        "QPushButton { border: 1px solid; border-radius: 3px; padding: 4px 14px; min-height: 20px; "
        "}",
        "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox, "
        "QAbstractSpinBox { border: 1px solid; border-radius: 3px; padding: 3px 6px; }",
        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, "
        "QDoubleSpinBox:focus, QComboBox:focus { border: 1px solid; }",
        "QTabWidget::pane { border: 1px solid; top: -1px; }",
        "QTabBar::tab { border: 1px solid; border-bottom: none; padding: 5px 14px; margin-right: "
        "2px; border-top-left-radius: 3px; border-top-right-radius: 3px; }",
        "QTabBar::tab:selected { border-bottom: 2px solid; }",
        "QHeaderView::section { border: none; border-right: 1px solid; border-bottom: 1px solid; "
        "padding: 4px 8px; font-weight: bold; }",
        "QTableView, QTreeView, QListView { border: 1px solid; }",
        "QMenu { border: 1px solid; }",
        "QMenu::separator { height: 1px; margin: 4px 8px; }",
        "QToolBar { border: none; spacing: 4px; padding: 3px; }",
        "QToolButton { border: 1px solid transparent; border-radius: 3px; padding: 4px 8px; }",
        "QStatusBar { border-top: 1px solid; }",
        "QDockWidget::title { padding: 4px 8px; border-bottom: 1px solid; font-weight: bold; }",
        "QCheckBox, QRadioButton { spacing: 6px; }",
        "QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; }",
        "QCheckBox::indicator:unchecked { border: 1px solid; border-radius: 2px; }",
        "QCheckBox::indicator:hover { border: 1px solid; }",
        "QCheckBox::indicator:checked { border: 1px solid; border-radius: 2px; }",
        "QSlider::groove:horizontal { height: 4px; border-radius: 2px; border: 1px solid; }",
        "QSlider::handle:horizontal { width: 12px; margin: -5px 0; border-radius: 6px; }",
        "QProgressBar { border: 1px solid; border-radius: 3px; text-align: center; }",
        "QProgressBar::chunk { border-radius: 2px; }",
        "QScrollBar:vertical { width: 12px; margin: 0; }",
        "QScrollBar::handle:vertical { min-height: 24px; border-radius: 4px; margin: 2px; }",
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }",
        "QScrollBar:horizontal { height: 12px; margin: 0; }",
        "QScrollBar::handle:horizontal { min-width: 24px; border-radius: 4px; margin: 2px; }",
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }",
        "QToolTip { border: 1px solid; padding: 3px; }",
        "QSplitter::handle:horizontal { width: 3px; }",
        "QSplitter::handle:vertical { height: 3px; }",
        "QLabel[heading=\"true\"] { font-weight: bold; }",
    };
    // The normal sheet comes first because, of two style sheet rules of equal weight, the later
    // one wins; the rules added here can thus override it.
    QString sheet = AppStartup::styleSheet(family, pointSize);
    for (const char *rule : rules)
        sheet += QLatin1Char('\n') + QLatin1String(rule);
    return sheet;
}

QString ThemeSelectionDialog::currentThemeName() const
{
    const int row = m_themeList->currentRow();
    // Row -1, with nothing selected, gives an empty name just as row 0 does, and callers take that
    // as no theme.
    return row >= 1 ? m_themeList->item(row)->text() : QString();
}

void ThemeSelectionDialog::onThemesReady(const QMap<QString, qt_themes::Theme> &themes)
{
    // Removes from the end and stops at row 0, so the entry for no theme and the selection on it
    // stay. takeItem gives up ownership of the item, hence the delete.
    while (m_themeList->count() > 1)
        delete m_themeList->takeItem(m_themeList->count() - 1);
    // QMap iterates in key order, so the names are listed sorted.
    for (auto it = themes.cbegin(); it != themes.cend(); ++it)
        m_themeList->addItem(it.key());
    m_themeList->setEnabled(true);

    if (m_initialTheme.isEmpty())
        return;
    // If no folder holds the stored theme, the loop ends with row 0 still selected and
    // m_themeChosen still false, and OK leaves the stored name alone.
    for (int row = 1; row < m_themeList->count(); ++row) {
        if (m_themeList->item(row)->text() == m_initialTheme) {
            // Silences the list's own signals, so neither the preview nor the handler that sets
            // m_themeChosen runs. The selection model is a separate object and still marks the
            // row.
            const QSignalBlocker blocker(m_themeList);
            m_themeList->setCurrentRow(row);
            break;
        }
    }
}

void ThemeSelectionDialog::onPreviewChanged()
{
    // A signal arriving while the old look is being put back must not apply the widgets' values
    // over it.
    if (m_restoring)
        return;

    const QString style = m_styleCombo->currentData().toString();
    const QString theme = currentThemeName();
    const QString family = m_fontCombo->currentText();
    const int size = m_sizeSpin->value();

    // The style goes before the palette because setting a style can change the application's
    // palette. QApplication takes ownership of the new style; if none could be created, the one in
    // use stays.
    if (QStyle *created = createStyle(style))
        QApplication::setStyle(created);

    // Without this reset, the colours of a theme previewed before would remain after a return to
    // row 0.
    if (theme.isEmpty())
        QApplication::setPalette(QPalette());
    else
        qt_themes::applyTheme(theme, QString());

    setApplicationFont(family, size);
    // The sheet is built from family and size too, so it has to follow every change of the font.
    qApp->setStyleSheet(AppStartup::styleSheet(family, size));

    // Without a main window the preview is limited to what is set on the application.
    if (m_mainWindow) {
        m_mainWindow->setMdiAreaBackground(m_mdiBgCheck->isChecked());
        m_mainWindow->repolishSubWindows();
    }
}

void ThemeSelectionDialog::onTestingExtraClicked()
{
    // Touches only the style sheet, using the font shown in the widgets. The flag is not a setting
    // and is never saved.
    m_testingExtra = !m_testingExtra;
    const QString family = m_fontCombo->currentText();
    const int size = m_sizeSpin->value();
    qApp->setStyleSheet(
        m_testingExtra ? extendedStyleSheet(family, size) : AppStartup::styleSheet(family, size));
    if (m_mainWindow)
        m_mainWindow->repolishSubWindows();
}

void ThemeSelectionDialog::saveSettings()
{
    // Only what the user changed is written: OK on an untouched dialog leaves the file as it was,
    // a stored family that is not installed included.
    AppSettings &settings = AppSettings::instance();
    if (m_fontCombo->currentText() != m_shownFamily)
        settings.setValue(SettingsKeys::UiFontFamily, m_fontCombo->currentText());
    if (m_sizeSpin->value() != m_initialSize)
        settings.setValue(SettingsKeys::UiFontSize, m_sizeSpin->value());
    // Compares values and not whether the widget was touched: going to another style and back
    // again writes nothing.
    if (m_styleCombo->currentData().toString() != m_shownStyle)
        settings.setValue(SettingsKeys::UiBaseStyle, m_styleCombo->currentData().toString());
    // Both conditions are needed. With "dark" stored and its file gone, the current name is empty
    // and differs from "dark", yet nothing may be written unless the user moved the row. Choosing
    // row 0 on purpose does store the empty name.
    if (m_themeChosen && currentThemeName() != m_initialTheme)
        settings.setValue(SettingsKeys::UiColorTheme, currentThemeName());
    if (m_mdiBgCheck->isChecked() != m_initialMdiBg)
        settings.setValue(SettingsKeys::UiMdiAreaThemeBg, m_mdiBgCheck->isChecked());
}

// Puts back the application's look only; the dialog's widgets keep the values last chosen in them.
void ThemeSelectionDialog::restoreInitialLook()
{
    m_restoring = true;

    // The style is made again from its stored name, since the object in use at the start belonged
    // to QApplication and does not outlive its replacement. Palette, sheet and font are saved
    // copies, set after it for the same reason as in the preview.
    if (QStyle *created = createStyle(m_initialStyle))
        QApplication::setStyle(created);
    QApplication::setPalette(m_initialPalette);
    qApp->setStyleSheet(m_initialStyleSheet);
    QApplication::setFont(m_initialFont);

    if (m_mainWindow) {
        m_mainWindow->setMdiAreaBackground(m_initialMdiBg);
        m_mainWindow->repolishSubWindows();
    }

    m_restoring = false;
    // The sheet found at the start is back, so the next toggle has to begin by switching the
    // extended rules on.
    m_testingExtra = false;
}
