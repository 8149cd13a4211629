/*
 * Shows one table of a .prg file as a filtered grid and reports the row the user double-clicks. A
 * change of the file-name field refills the table list; choosing a table or calling setTable ends
 * in on_pushButton_clicked, which fetches the table through the cache and lets showTable turn its
 * tab-separated text into model rows. The view sits on the filter, not on the model, so its
 * indexes must be mapped before they are used on the model. setEcu has to come before setTable,
 * since setTable searches the list of the file named at that moment.
 */
#include "catalog/ui/prgtabletest.h"

#include "core/morvalog.h"
#include "catalog/prgtable.h"
#include "catalog/prgutils.h"
#include "catalog/ui/rowtextfilterproxy.h"
#include "core/translationmgr.h"
#include "ui_prgtabletest.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTranslator>

#include <algorithm>

namespace {

const char *const PRGTableTestLog = "customjobseditor";

const QString kLongOriginalHeader = QStringLiteral("Long orig. descr.");
const QString kPrgSuffix = QStringLiteral(".prg");

// The path is part of the key, so tables of the same name in two ECU files get separate entries.
QString cacheKey(const QString &path, const QString &tableName)
{
    // A line feed occurs in neither a path nor a table name.
    return path + QLatin1Char('\n') + tableName;
}

} // namespace

PRGTableTest::PRGTableTest(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::PRGTableTest)
{
    m_ui->setupUi(this);
    m_model = new QStandardItemModel(0, 0, this);
    m_translation = TranslationMgr::instance();
    m_ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ui->tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ui->tableView->horizontalHeader()->setSectionsMovable(true);
    m_filter = new RowTextFilterProxy(this);
    m_filter->setSourceModel(m_model);
    m_ui->tableView->setModel(m_filter);
    connect(m_ui->cmdTableName, &QComboBox::textActivated, this,
        &PRGTableTest::on_cmdTableName_activated);
    // The index passed on belongs to the filter model: its row counts the rows left by the search,
    // not those of the table.
    connect(m_ui->tableView, &QAbstractItemView::pressed, this, &PRGTableTest::pressed);
    applySearchFilter();
}

PRGTableTest::~PRGTableTest()
{
    // The cache owns the tables. The view holds copies of their texts in model items, so it does
    // not depend on them.
    qDeleteAll(m_tables);
    delete m_ui;
}

QStringList PRGTableTest::technicalColumns()
{
    return {QStringLiteral("L/H"), QStringLiteral("MUL"), QStringLiteral("DIV"),
        QStringLiteral("ADD"), QStringLiteral("TELEGRAM"), QStringLiteral("FACT_A"),
        QStringLiteral("FACT_B"), QStringLiteral("DATA_TYPE"), QStringLiteral("COMPU_TYPE"),
        QStringLiteral("BYTE"), QStringLiteral("ANZ"), QStringLiteral("POS_ADR"),
        QStringLiteral("LEN_ADR"), QStringLiteral("VALUE"), QStringLiteral("RANGE"),
        QStringLiteral("MEAS"), QStringLiteral("MASK")};
}

// Headers NAME, MUL, LNAME, DIV with the names MUL and DIV give 1 and 3. The comparison is
// case-sensitive.
QList<int> PRGTableTest::columnIndexes(QStringList headers, QStringList names)
{
    QList<int> positions;
    for (int i = 0; i < headers.size(); ++i) {
        if (names.contains(headers.at(i)))
            positions.append(i);
    }
    return positions;
}

// The position counts in the headers passed in, so a list with the hidden columns already removed
// gives positions among the visible ones. A known table whose header lacks the column also gives
// -1.
int PRGTableTest::nameColumnIndex(bool longDescription, QString table, QStringList headers)
{
    QString column;
    if (table == QLatin1String("BETRIEBSWTAB"))
        column = longDescription ? QStringLiteral("LNAME") : QStringLiteral("NAME");
    else if (table == QLatin1String("MESSWERTETAB") || table == QLatin1String("SG_FUNKTIONEN"))
        column = longDescription ? QStringLiteral("INFO") : QStringLiteral("RESULTNAME");
    else
        return -1;
    return headers.indexOf(column);
}

void PRGTableTest::removeNames(QStringList &list, QStringList names)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                   [&names](const QString &entry) { return names.contains(entry); }),
        list.end());
}

void PRGTableTest::setEcu(QString ecu)
{
    m_ecu = ecu;
    const QString fileName = ecu + kPrgSuffix;
    if (m_ui->editEcuFileName->text() == fileName)
        on_editEcuFileName_textChanged(fileName); // same text: no change signal, list anew anyway
    else
        m_ui->editEcuFileName->setText(fileName);
}

void PRGTableTest::setTable(QString table)
{
    m_table = table;
    const int entry
        = m_ui->cmdTableName->findText(table, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (entry >= 0)
        m_ui->cmdTableName->setCurrentIndex(entry);
    // Runs for an unlisted name as well; the view then shows whatever entry is current in the
    // list.
    on_pushButton_clicked();
}

QString PRGTableTest::filePath() const
{
    return PRGUtils::instance()->getEcuPath() + QLatin1Char('/') + m_ui->editEcuFileName->text();
}

// Runs on each edit of the field, so a half-typed name turns red and empties the table list until
// it names an existing file. The table already in the view stays.
void PRGTableTest::on_editEcuFileName_textChanged(const QString &text)
{
    // The field names a file inside the ECU directory; anything with a path in it is not one.
    const bool exists
        = PRGUtils::isPlainFileName(text) && !text.isEmpty() && QFileInfo(filePath()).isFile();
    QPalette palette = m_ui->editEcuFileName->palette();
    palette.setColor(QPalette::Text, exists ? Qt::black : Qt::red);
    m_ui->editEcuFileName->setPalette(palette);
    m_ui->cmdTableName->clear();
    if (!exists)
        return;
    QStringList tables = PRGUtils::instance()->readTableNames(text);
    tables.sort(Qt::CaseSensitive);
    // Filling the emptied list makes its first entry current, so without a further choice the
    // first table in sort order is shown.
    m_ui->cmdTableName->addItems(tables);
}

void PRGTableTest::on_cmdTableName_activated(const QString &table)
{
    Q_UNUSED(table);
    on_pushButton_clicked();
}

PRGTable *PRGTableTest::cachedTable(const QString &fileName, const QString &tableName)
{
    // The key takes its path from the file-name field, so fileName must be the text that is in the
    // field now.
    const QString key = cacheKey(filePath(), tableName);
    if (PRGTable *cached = m_tables.value(key))
        return cached;
    // A miss is not cached: the table may appear once the file is replaced.
    PRGTable *table = PRGUtils::instance()->readTable(fileName, tableName);
    if (table)
        m_tables.insert(key, table);
    return table;
}

void PRGTableTest::on_pushButton_clicked()
{
    MLOG_DEBUG(PRGTableTestLog, "Custom job show table");
    const QString fileName = m_ui->editEcuFileName->text();
    if (!PRGUtils::isPlainFileName(fileName) || fileName.isEmpty())
        return;
    // Opened only as a test, for cached tables too: when the file cannot be read, the view and the
    // names reported with it stay as they were.
    QFile probe(filePath());
    if (!probe.open(QIODevice::ReadOnly))
        return;
    probe.close();

    const QString tableName = m_ui->cmdTableName->currentText();
    QString ecu = fileName;
    // The suffix goes in any letter case: "abc.PRG" is reported as "abc", and a name without it is
    // kept whole.
    if (ecu.endsWith(kPrgSuffix, Qt::CaseInsensitive))
        ecu.chop(kPrgSuffix.size());
    m_shownEcu = ecu;

    const PRGTable *table = cachedTable(fileName, tableName);
    // The grid is emptied, so rows of the previous table do not stay on view under the new ECU
    // name.
    if (!table) {
        MLOG_DEBUG(PRGTableTestLog, QStringLiteral("no table %1 in %2").arg(tableName, fileName));
        m_shownTable.clear();
        m_filter->setSourceModel(nullptr);
        m_model->clear();
        m_filter->setSourceModel(m_model);
        m_filter->takeRowTexts();
        return;
    }
    showTable(*table, tableName);
}

void PRGTableTest::showTable(const PRGTable &table, const QString &tableName)
{
    const QStringList lines = table.getText().split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    const QStringList rawHeader = lines.first().split(QLatin1Char('\t'), Qt::KeepEmptyParts);
    const QList<int> hidden = columnIndexes(rawHeader, technicalColumns());

    QList<QStringList> kept;
    kept.reserve(lines.size());
    // A line with a field count other than the header's is dropped, such as the empty piece after
    // a final line feed when the header has several columns. The header line passes its own test,
    // so kept has at least one entry when takeFirst runs.
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
        if (fields.size() != rawHeader.size())
            continue;
        QStringList shown;
        shown.reserve(fields.size() - hidden.size());
        for (int i = 0; i < fields.size(); ++i) {
            if (!hidden.contains(i))
                shown.append(fields.at(i));
        }
        kept.append(shown);
    }

    QStringList header = kept.takeFirst();
    // The extra column has no field in the file: with 20 header fields of which 6 are hidden, the
    // cells fill columns 0 to 13 and the untranslated text goes to column 14.
    header.append(kLongOriginalHeader);

    // Detached while it is rebuilt, so neither the filter nor the view follows every cell.
    m_filter->setSourceModel(nullptr);
    m_model->clear();
    m_model->setRowCount(kept.size());
    m_model->setColumnCount(header.size());
    for (int column = 0; column < header.size(); ++column)
        m_model->setHorizontalHeaderItem(column, new QStandardItem(header.at(column)));

    // Both positions count in the visible header, as the column counter below does. -1 equals no
    // column, so other tables are copied unchanged and their last column stays empty.
    const int shortColumn = nameColumnIndex(false, tableName, header);
    const int longColumn = nameColumnIndex(true, tableName, header);
    MLOG_DEBUG(PRGTableTestLog, QStringLiteral("SHORT_RESULTNAME col:%1").arg(shortColumn));
    MLOG_DEBUG(PRGTableTestLog, QStringLiteral("LONG_DESCR: %1").arg(longColumn));

    const QTranslator *translator = m_translation ? m_translation->translator() : nullptr;
    {
        const QSignalBlocker blocker(m_model);
        for (int row = 0; row < kept.size(); ++row) {
            const QStringList &fields = kept.at(row);
            // Collected while the row is walked from left to right, so the lookup key relies on
            // the short name standing before the long description.
            QString shortName;
            QString original;
            for (int column = 0; column < fields.size(); ++column) {
                QString text = fields.at(column);
                if (column == shortColumn) {
                    shortName = text;
                } else if (column == longColumn) {
                    original = text;
                    // NMOT is looked up as STAT_NMOT_WERT, while STAT_UBATT is used as it stands.
                    // The prefix test is case-sensitive and comes before the upper-casing.
                    const QString key = shortName.startsWith(QLatin1String("STAT"))
                        ? shortName
                        : QStringLiteral("STAT_") + shortName + QStringLiteral("_WERT");
                    const QByteArray lookup = key.toUpper().toUtf8();
                    // Without a translator or a matching entry the cell stays empty; the file's
                    // own text is still found in the last column.
                    text = translator
                        ? translator->translate(TranslationMgr::ResultContext, lookup.constData())
                        : QString();
                    MLOG_DEBUG(
                        PRGTableTestLog, QStringLiteral("result:%1 -> item:%2").arg(key, text));
                }
                m_model->setItem(row, column, new QStandardItem(text));
            }
            m_model->setItem(row, header.size() - 1, new QStandardItem(original));
        }
    }
    m_shownTable = tableName;
    m_filter->setSourceModel(m_model);
    m_filter->takeRowTexts();
    m_ui->tableView->setModel(m_filter);
    m_ui->tableView->resizeColumnsToContents();
}

void PRGTableTest::applySearchFilter()
{
    // The columns keep the widths the whole table gave them when it was shown: measured again
    // on every key, they cost the typing more than the filtering itself.
    m_filter->setSearchText(m_ui->lineEdit->text());
}

void PRGTableTest::on_lineEdit_textChanged(const QString &text)
{
    Q_UNUSED(text);
    applySearchFilter();
}

void PRGTableTest::on_tableView_doubleClicked(const QModelIndex &index)
{
    const QModelIndex source = m_filter->mapToSource(index);
    if (!source.isValid())
        return;
    QStringList rowData;
    rowData.reserve(m_model->columnCount());
    // Walks the model's columns, not the header sections, so columns the user has dragged
    // elsewhere do not change the order of rowData.
    for (int column = 0; column < m_model->columnCount(); ++column)
        rowData.append(m_model->index(source.row(), column).data(Qt::DisplayRole).toString());
    emit dblClicked(m_shownEcu, m_shownTable, rowData);
}
