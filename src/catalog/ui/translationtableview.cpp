/*
 * Shows the entries of a translation source file in an editable table and writes changed
 * translations back. Data runs from m_source into m_model and through m_proxy to the view; saving
 * copies the translation column back into m_source by row number, so the model rows must stay in
 * entry order, and sorting and filtering happen in the proxy alone. Edits reach onItemChanged,
 * which accepts them or puts the former text back. m_modifiedRows holds the model rows changed
 * since the last load or save.
 */
#include "catalog/ui/translationtableview.h"

#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

TranslationTableView::TranslationTableView(QWidget *parent)
    : QTableView(parent)
{
    m_model = new QStandardItemModel(0, 3, this);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(20);
    verticalHeader()->hide();
    horizontalHeader()->setCascadingSectionResizes(true);
    horizontalHeader()->setStretchLastSection(true);
    setWordWrap(true);
    setSortingEnabled(true);

    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setFilterKeyColumn(-1);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);

    m_filePath.clear();
    m_totalRows = 0;
    // Model and proxy must exist by now, since loadFile fills the one and attaches it to the
    // other. If reading fails, the proxy has no source and the table stays empty.
    loadFile();
    setModel(m_proxy);
    connect(m_model, &QStandardItemModel::itemChanged, this, &TranslationTableView::onItemChanged);
}

TranslationTableView::~TranslationTableView() = default;

void TranslationTableView::loadFile()
{
    m_filePath
        = QDir::current().absoluteFilePath(QStringLiteral("translations/jobs_all_en_EN.txt"));

    QString error;
    if (!m_source.read(m_filePath, &error)) {
        QMessageBox::information(
            nullptr, QStringLiteral("error"), error + QLatin1Char('\n') + m_filePath);
        return;
    }

    m_model->blockSignals(true);
    int count = 0;
    for (const TranslationSourceFile::Entry &entry : m_source.entries()) {
        auto *key = new QStandardItem(entry.key);
        key->setEditable(false);
        auto *type = new QStandardItem(entry.type);
        type->setEditable(false);
        auto *translation = new QStandardItem(entry.translation);
        // Set from the start, so that even a first edit that is refused has a text to go back to.
        translation->setData(entry.translation, AcceptedTextRole);
        m_model->appendRow({key, type, translation});
        ++count;
    }
    m_totalRows = count;
    m_model->setHorizontalHeaderLabels(
        {QStringLiteral("Key"), QStringLiteral("Type"), QStringLiteral("Translation")});
    m_model->blockSignals(false);

    // The model changed behind blocked signals: attaching again makes the proxy map it anew.
    m_proxy->setSourceModel(nullptr);
    m_proxy->setSourceModel(m_model);
    resizeColumnsToContents();
    m_modifiedRows.clear();
}

bool TranslationTableView::saveFile()
{
    if (m_filePath.isEmpty() || m_model->rowCount() == 0)
        return false;

    // These are rows of the source model, not of the sorted and filtered view: row 5 here is entry
    // 5 of m_source, and rows hidden by the filter are saved too.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QStandardItem *item = m_model->item(row, TranslationColumn);
        // Edits are checked as they are made; a text that slipped past would corrupt the file.
        if (!m_source.setTranslation(row, item ? item->text() : QString()))
            return false;
    }

    QString error;
    if (!m_source.write(m_filePath, &error)) {
        QMessageBox::warning(this, QStringLiteral("Save Error"),
            QStringLiteral("Failed to open file for writing:\n%1\n\n%2").arg(m_filePath, error));
        return false;
    }
    m_modifiedRows.clear();
    emit dirtyStateChanged();
    return true;
}

void TranslationTableView::setFilterText(const QString &text)
{
    m_proxy->setFilterRegularExpression(
        QRegularExpression(text, QRegularExpression::CaseInsensitiveOption));
    resizeColumnsToContents();
}

int TranslationTableView::visibleRowCount() const
{
    return m_proxy->rowCount();
}

QString TranslationTableView::rejectedEditText()
{
    return QStringLiteral(
        "A translation cannot contain TAB or line-break characters; the edit was undone.");
}

void TranslationTableView::onItemChanged(QStandardItem *item)
{
    // Both branches below change the item themselves, which makes the model emit itemChanged and
    // enter this slot again; the flag ends that inner call at once.
    if (!item || m_undoingEdit)
        return;
    const int row = item->row();
    if (item->column() == TranslationColumn && !TranslationSourceFile::isValidField(item->text())) {
        // The file format has no escape for these characters: keep the text it last held.
        m_undoingEdit = true;
        item->setText(item->data(AcceptedTextRole).toString());
        m_undoingEdit = false;
        emit translationRejected(rejectedEditText());
        return;
    }
    if (item->column() == TranslationColumn) {
        m_undoingEdit = true;
        item->setData(item->text(), AcceptedTextRole);
        m_undoingEdit = false;
    }
    // A row counts once however often it is edited, so the signal comes with its first change
    // only. Typing the old text back does not take the row out of the set.
    if (!m_modifiedRows.contains(row)) {
        m_modifiedRows.insert(row);
        emit dirtyStateChanged();
    }
}
