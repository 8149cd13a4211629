/*
 * Shows a font family box and a size box, starts them at the stored settings and redraws a sample
 * text whenever either changes. The settings are only read here: after an accepted run the caller
 * fetches the choice through selectedFamily() and selectedSize(). Apply accepts the dialog and
 * Cancel rejects it.
 */
#include "shell/ui/fontselectiondialog.h"

#include "core/appsettings.h"

#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

FontSelectionDialog::FontSelectionDialog(QWidget *parent)
    : QDialog(parent)
    , m_fontCombo(new QFontComboBox(this))
    , m_sizeSpin(new QSpinBox(this))
    , m_preview(new QLabel(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(tr("Font Selection"));
    setMinimumWidth(380);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);

    auto *form = new QFormLayout;
    form->setSpacing(8);
    // Only scalable fonts are offered, because the size box allows every whole point size in its
    // range.
    m_fontCombo->setFontFilters(QFontComboBox::ScalableFonts);
    // Set before the stored size goes in, since the spin box clamps to its range: a stored 80
    // would show as 72.
    m_sizeSpin->setRange(6, 72);
    m_sizeSpin->setSuffix(QStringLiteral(" pt"));
    form->addRow(tr("Font:"), m_fontCombo);
    form->addRow(tr("Size:"), m_sizeSpin);
    layout->addLayout(form);

    layout->addWidget(new QLabel(tr("Preview:"), this));
    m_preview->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_preview->setMinimumHeight(80);
    m_preview->setWordWrap(true);
    m_preview->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_preview->setMargin(8);
    layout->addWidget(m_preview);

    m_buttons->button(QDialogButtonBox::Apply)->setText(tr("Apply"));
    // Nothing changes before Apply (it also puts back the default dark look); the other ways out
    // discard the choice, and say so.
    m_buttons->button(QDialogButtonBox::Apply)
        ->setToolTip(tr("Sets this font, with the default dark look, and keeps it."));
    m_buttons->button(QDialogButtonBox::Cancel)
        ->setToolTip(tr("Closes without changing the font; so do Escape and the window's close "
                        "button."));
    layout->addWidget(m_buttons);

    const AppSettings &settings = AppSettings::instance();
    // The start values go in before the signals are connected, so the preview is not redrawn for
    // each of them; the call at the end of the constructor draws it once.
    m_fontCombo->setCurrentFont(QFont(settings.get(SettingsKeys::UiFontFamily)));
    m_sizeSpin->setValue(settings.get(SettingsKeys::UiFontSize));

    // Apply has the apply role, which the button box does not turn into accepted by itself.
    connect(
        m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(
        m_fontCombo, &QFontComboBox::currentFontChanged, this, &FontSelectionDialog::updatePreview);
    connect(m_sizeSpin, &QSpinBox::valueChanged, this, &FontSelectionDialog::updatePreview);

    updatePreview();
}

// Reads the live widget, so it also works after exec() has returned, as long as the dialog object
// exists.
QString FontSelectionDialog::selectedFamily() const
{
    return m_fontCombo->currentFont().family();
}

int FontSelectionDialog::selectedSize() const
{
    return m_sizeSpin->value();
}

QString FontSelectionDialog::sampleText()
{
    return QStringList{QStringLiteral("The quick brown fox jumps over the lazy dog."),
        QStringLiteral("1234567890 +-*/= []{}()<>"),
        QStringLiteral("STATUS_DREHZAHL_WERT [rpm]  6500.00"),
        QStringLiteral("STATUS_LAMBDA_WERT [λ]      1.023")}
        .join(QLatin1Char('\n'));
}

void FontSelectionDialog::updatePreview()
{
    // Built from the family and size alone, the same two values the caller gets, so the sample
    // shows no other attribute of the combo box's font.
    QFont font(m_fontCombo->currentFont().family());
    font.setPointSize(m_sizeSpin->value());
    m_preview->setFont(font);
    m_preview->setText(sampleText());
}
