#pragma once
// Lets the user pick the interface font family and size, with a live sample. It only returns the
// choice; the caller stores and applies it. GUI thread, run modally.

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QFontComboBox;
class QLabel;
class QSpinBox;

class FontSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    // Starts at the family and size of settings ui/fontFamily and ui/fontSize.
    explicit FontSelectionDialog(QWidget *parent = nullptr);

    QString selectedFamily() const;
    int selectedSize() const;

    // The four-line sample shown in the preview.
    static QString sampleText();

public slots:
    void updatePreview();

private:
    QFontComboBox *m_fontCombo;
    QSpinBox *m_sizeSpin;
    QLabel *m_preview;
    QDialogButtonBox *m_buttons;
};
