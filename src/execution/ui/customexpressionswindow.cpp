#include "execution/ui/customexpressionswindow.h"

#include "execution/customexpressionsmodel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

CustomExpressionsWindow::CustomExpressionsWindow(QWidget *parent)
    : QWidget(parent)
    , m_model(new CustomExpressionsModel(this))
    , m_proxy(new QSortFilterProxyModel(this))
    , m_table(new QTableView(this))
    , m_filterEdit(new QLineEdit(this))
    , m_refreshButton(new QPushButton(tr("Refresh"), this))
    , m_statusLabel(new QLabel(this))
{
    m_filterEdit->setObjectName(QStringLiteral("filterEdit"));
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_table->setObjectName(QStringLiteral("tableView"));
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    setWindowTitle(tr("Custom Expressions"));
    resize(900, 500);

    m_filterEdit->setPlaceholderText(tr("Filter by ECU, Job, Result or Expression..."));
    m_filterEdit->setClearButtonEnabled(true);
    m_refreshButton->setToolTip(tr("Reload expressions from file"));

    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setFilterKeyColumn(-1);

    m_table->setModel(m_proxy);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->setSortingEnabled(true);
    // Until the user clicks a header the rows stay in file order.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_proxy->sort(-1);
    const int widths[] = {120, 150, 180, 350, 80};
    for (int column = 0; column < 5; ++column)
        m_table->setColumnWidth(column, widths[column]);

    m_statusLabel->setText(tr("Loading..."));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(tr("Filter:"), this));
    filterRow->addWidget(m_filterEdit, 1);
    filterRow->addWidget(m_refreshButton);
    layout->addLayout(filterRow);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_statusLabel);

    connect(
        m_filterEdit, &QLineEdit::textChanged, this, &CustomExpressionsWindow::onFilterTextChanged);
    connect(
        m_refreshButton, &QPushButton::clicked, this, &CustomExpressionsWindow::onRefreshClicked);
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this,
        &CustomExpressionsWindow::updateStatusLabel);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this,
        &CustomExpressionsWindow::updateStatusLabel);
    connect(m_proxy, &QAbstractItemModel::modelReset, this,
        &CustomExpressionsWindow::updateStatusLabel);

    m_model->loadFromFile(m_configPath);
    updateStatusLabel();
}

CustomExpressionsWindow::~CustomExpressionsWindow() = default;

void CustomExpressionsWindow::onFilterTextChanged(const QString &text)
{
    m_proxy->setFilterFixedString(text);
    updateStatusLabel();
}

void CustomExpressionsWindow::onRefreshClicked()
{
    m_model->loadFromFile(m_configPath);
    updateStatusLabel();
}

void CustomExpressionsWindow::updateStatusLabel()
{
    const int total = m_model->rowCount();
    const int shown = m_proxy->rowCount();
    if (shown == total)
        m_statusLabel->setText(tr("%1 expressions").arg(total));
    else
        m_statusLabel->setText(tr("%1 of %2 expressions shown").arg(shown).arg(total));
}
