#pragma once
// Read-only browser of the custom expressions configured in "config/customexpressions.xml": a
// filterable table with a refresh button and a count. It never changes the file or what the
// runners have loaded. GUI thread.

#include <QString>
#include <QWidget>

class CustomExpressionsModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

class CustomExpressionsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit CustomExpressionsWindow(QWidget *parent = nullptr);
    ~CustomExpressionsWindow() override;

public slots:
    void onFilterTextChanged(const QString &text);
    void onRefreshClicked();
    void updateStatusLabel();

private:
    CustomExpressionsModel *m_model;
    QSortFilterProxyModel *m_proxy;
    QTableView *m_table;
    QLineEdit *m_filterEdit;
    QPushButton *m_refreshButton;
    QLabel *m_statusLabel;
    // Empty: the model reads its default file.
    QString m_configPath;
};
