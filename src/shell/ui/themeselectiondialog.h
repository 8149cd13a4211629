#pragma once
// Lets the user choose style, colour theme, font and the multiple-document area's background, and
// previews every change on the running application. OK stores the choice in group ui; any other
// way out brings back the look the application had when the dialog opened. GUI thread, modal; the
// theme list is filled by a ThemeScanner on its own thread. Must not outlive its main window.

#include "shell/ui/qt_themes.h"

#include <QDialog>
#include <QFont>
#include <QMap>
#include <QPalette>
#include <QString>

class MdiLookHost;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QListWidget;
class QPushButton;
class QSpinBox;

class ThemeSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    // mainWindow may be null (then no background or re-polish calls are made).
    ThemeSelectionDialog(MdiLookHost *mainWindow, QWidget *parent = nullptr);
    ~ThemeSelectionDialog() override;

    // The extended application style sheet onTestingExtraClicked toggles, for the family and size.
    static QString extendedStyleSheet(const QString &family, int pointSize);

public slots:
    void onPreviewChanged();
    void onTestingExtraClicked();
    void onThemesReady(const QMap<QString, qt_themes::Theme> &themes);

private:
    void saveSettings();
    void restoreInitialLook();
    QString currentThemeName() const;

    MdiLookHost *m_mainWindow;

    QComboBox *m_styleCombo;
    QListWidget *m_themeList;
    QComboBox *m_fontCombo;
    QSpinBox *m_sizeSpin;
    QCheckBox *m_mdiBgCheck;
    QDialogButtonBox *m_buttons;

    QString m_initialStyle;
    QString m_initialTheme;
    QString m_initialFamily;
    // The family the font box showed at opening (the stored one, or what it resolves to).
    QString m_shownFamily;
    QString m_shownStyle;
    bool m_themeChosen = false;
    int m_initialSize = 9;
    bool m_initialMdiBg = false;
    QPalette m_initialPalette;
    QString m_initialStyleSheet;
    QFont m_initialFont;

    bool m_restoring = false;
    bool m_testingExtra = false;
};
