/*
 * Fills a table with the entries an action log holds and adds new ones as the log announces them.
 * refill reads the whole record and notes the newest sequence number in m_lastSeq; onRecorded
 * takes the queued announcements and passes over those refill has already read. Both go through
 * passesFilter and appendRow, which leaves the whole entry on the row's time cell, and exportTo
 * writes its file from those cells alone. A change of caller in the combo box runs refill again.
 */
#include "scripting/ui/outsideactionswindow.h"

#include "scripting/outsideactionlog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The header labels in the constructor and the texts in appendRow are listed in this same order,
// so a new column needs a place in all three. ColCount stays last because it sizes the table and
// the array.
enum OutsideColumn {
    ColTime,
    ColCaller,
    ColOperation,
    ColArguments,
    ColOutcome,
    ColDuration,
    ColCount
};

} // namespace

OutsideActionsWindow::OutsideActionsWindow(OutsideActionLog *log, QWidget *parent)
    : QWidget(parent)
    , m_log(log ? log : OutsideActionLog::instance())
    , m_caller(new QComboBox(this))
    , m_table(new QTableWidget(0, ColCount, this))
    , m_file(new QLabel(this))
{
    setWindowTitle(tr("Outside Actions"));
    // The data of an item is the name compared with an entry's caller; the visible text is
    // translated and takes no part in the comparison.
    m_caller->addItem(tr("All callers"), QString());
    m_caller->addItem(tr("MCP clients"), QStringLiteral("mcp"));
    m_caller->addItem(tr("AI chat"), QStringLiteral("ai"));
    m_caller->addItem(tr("WebSocket clients"), QStringLiteral("websocket"));
    m_caller->addItem(tr("Remote scripts"), QStringLiteral("script"));
    m_caller->setToolTip(tr("Show the actions of one kind of outside caller"));
    auto *exportButton = new QPushButton(tr("Export..."), this);
    exportButton->setToolTip(tr("Save the shown actions as JSON lines"));

    m_table->setHorizontalHeaderLabels({tr("Time (UTC)"), tr("Caller"), tr("Operation"),
        tr("Arguments"), tr("Outcome"), tr("Duration (ms)")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    // Every column but the arguments is as wide as its longest text; the arguments take the rest,
    // and a cell cut there shows its whole text as its tip.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(ColArguments, QHeaderView::Stretch);
    m_file->setText(tr("Kept in %1, a file for each caller")
                        .arg(QDir::toNativeSeparators(m_log->callerFilePath(QStringLiteral("*")))));
    m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_file->setWordWrap(true);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Caller:"), this));
    top->addWidget(m_caller);
    top->addStretch();
    top->addWidget(exportButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table);
    layout->addWidget(m_file);
    resize(820, 420);

    // Connected after the items are in: adding the first one changes the current index, which
    // would already run refill.
    connect(m_caller, &QComboBox::currentIndexChanged, this, &OutsideActionsWindow::refill);
    connect(exportButton, &QPushButton::clicked, this, &OutsideActionsWindow::onExport);
    // Recorded on the caller's thread (an MCP or WebSocket server thread): queued to this one.
    connect(m_log, &OutsideActionLog::recorded, this, &OutsideActionsWindow::onRecorded,
        Qt::QueuedConnection);
    // Runs after recorded is connected, so an entry recorded in between is not missed: it is read
    // here and announced too, and its number keeps it from being shown twice.
    refill();
}

int OutsideActionsWindow::shownCount() const
{
    return m_table->rowCount();
}

void OutsideActionsWindow::setCallerFilter(const QString &caller)
{
    // A name that is not among the items gives -1 and leaves the filter as it is.
    const int index = m_caller->findData(caller);
    if (index >= 0)
        m_caller->setCurrentIndex(index);
}

bool OutsideActionsWindow::passesFilter(const QJsonObject &entry) const
{
    const QString caller = m_caller->currentData().toString();
    return caller.isEmpty() || entry.value(QStringLiteral("caller")).toString() == caller;
}

// Rows stand in order of arrival, which is why removing row 0 drops the oldest. The table's
// sorting, off by default, would break that and could move the new row while its cells are being
// set.
void OutsideActionsWindow::appendRow(const QJsonObject &entry)
{
    // The window holds no more than the record does.
    if (m_table->rowCount() >= m_log->maxRecent())
        m_table->removeRow(0);
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    QString arguments
        = QString::fromUtf8(QJsonDocument(entry.value(QStringLiteral("arguments")).toObject())
                                .toJson(QJsonDocument::Compact));
    const QJsonArray undeclared = entry.value(QStringLiteral("undeclared")).toArray();
    if (!undeclared.isEmpty()) {
        QStringList names;
        for (const QJsonValue &name : undeclared)
            names << name.toString();
        arguments += tr(" and undeclared %1").arg(names.join(QStringLiteral(", ")));
    }
    QString outcome = entry.value(QStringLiteral("outcome")).toString();
    // tr fills in %n and arg then puts the outcome at %1: repeated 3 gives the outcome followed by
    // ", 3 more within a second". Zero or a missing field leaves the outcome bare.
    if (const int repeated = entry.value(QStringLiteral("repeated")).toInt(); repeated > 0)
        outcome = tr("%1, %n more within a second", nullptr, repeated).arg(outcome);
    const QString texts[ColCount] = {
        entry.value(QStringLiteral("time")).toString(),
        entry.value(QStringLiteral("caller")).toString(),
        entry.value(QStringLiteral("operation")).toString(),
        arguments,
        outcome,
        QString::number(entry.value(QStringLiteral("durationMs")).toInteger()),
    };
    for (int column = 0; column < ColCount; ++column) {
        auto *item = new QTableWidgetItem(texts[column]);
        // The whole entry travels with the row, so an export also has the fields the table does
        // not show, such as seq.
        if (column == ColTime)
            item->setData(Qt::UserRole, entry);
        if (column == ColArguments)
            item->setToolTip(texts[column]);
        // A made-up name is one operation; the name it came under (the first of a second's).
        if (column == ColOperation && entry.contains(QStringLiteral("name")))
            item->setToolTip(
                tr("Called as %1").arg(entry.value(QStringLiteral("name")).toString()));
        m_table->setItem(row, column, item);
    }
}

void OutsideActionsWindow::refill()
{
    m_table->setRowCount(0);
    for (const QJsonObject &entry : m_log->recent()) {
        // Entries the filter hides count as well, and qMax keeps the number from falling back when
        // the record comes out empty.
        m_lastSeq = qMax(m_lastSeq, entry.value(QStringLiteral("seq")).toInteger());
        if (passesFilter(entry))
            appendRow(entry);
    }
    m_table->scrollToBottom();
}

void OutsideActionsWindow::onRecorded(const QJsonObject &entry)
{
    // An announcement still on its way when the table was refilled is in it already.
    const qint64 seq = entry.value(QStringLiteral("seq")).toInteger();
    // If refill ended at 42, waiting announcements 41 and 42 stop here and 43 goes on.
    if (seq <= m_lastSeq)
        return;
    m_lastSeq = seq;
    if (!passesFilter(entry))
        return;
    appendRow(entry);
    m_table->scrollToBottom();
}

bool OutsideActionsWindow::exportTo(const QString &path) const
{
    // Opened without text mode, so a line ends in a bare newline on every platform. A file already
    // at the path is emptied first.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QJsonObject entry = m_table->item(row, ColTime)->data(Qt::UserRole).toJsonObject();
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }
    return file.error() == QFileDevice::NoError;
}

void OutsideActionsWindow::onExport()
{
    // The dialog runs an event loop of its own, so entries may arrive while it is open; the export
    // holds the rows present once a path is chosen. Cancelling gives an empty path and writes
    // nothing.
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export outside actions"), QString(), tr("JSON lines (*.jsonl);;All files (*)"));
    if (!path.isEmpty() && !exportTo(path))
        m_file->setText(tr("Could not write %1").arg(QDir::toNativeSeparators(path)));
}
