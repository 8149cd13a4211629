#pragma once
// A window showing one table of an ECU description file (.prg): technical columns hidden, long
// descriptions translated with the untranslated text in a last column, a search filter, and the
// texts of a double-clicked row handed to listeners. Tables once read are cached for the window's
// lifetime. GUI thread only.

#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

class PRGTable;
class RowTextFilterProxy;
class QStandardItemModel;
class TranslationMgr;

namespace Ui {
class PRGTableTest;
}

class PRGTableTest : public QWidget
{
    Q_OBJECT

public:
    explicit PRGTableTest(QWidget *parent = nullptr);
    ~PRGTableTest() override;

    // Puts ecu + ".prg" into the file-name field, which fills the table list.
    void setEcu(QString ecu);
    // Makes the table current in the table list (when listed) and shows the current table.
    void setTable(QString table);

    // The columns the window leaves out (exact header names).
    static QStringList technicalColumns();
    // Same list as technicalColumns, under the name the custom-job form knows it by.
    static QStringList hiddenColumns() { return technicalColumns(); }
    // Positions of the header fields that appear in names, ascending, each once.
    static QList<int> columnIndexes(QStringList headers, QStringList names);
    // Position of the table's short-name (false) or long-description (true) column, -1 if none.
    static int nameColumnIndex(bool longDescription, QString table, QStringList headers);
    static void removeNames(QStringList &list, QStringList names);
    static void removeHiddenColumns(QStringList &header, const QStringList &names)
    {
        removeNames(header, names);
    }

    // The user chose a table in the table list: shows it. Connected to the combo box's
    // textActivated, so not a by-name slot.
    void on_cmdTableName_activated(const QString &table);

signals:
    // rowData: the texts of every column of the row in table order, then the untranslated long
    // description. ecu and table name the file and table that the view shows.
    void dblClicked(QString ecu, QString table, QStringList rowData);
    void pressed(QModelIndex index);

private slots:
    void on_editEcuFileName_textChanged(const QString &text);
    void on_pushButton_clicked();
    void on_lineEdit_textChanged(const QString &text);
    void on_tableView_doubleClicked(const QModelIndex &index);

private:
    QString filePath() const;
    // The cached table, read on first use; null when the file holds no such table.
    PRGTable *cachedTable(const QString &fileName, const QString &tableName);
    void showTable(const PRGTable &table, const QString &tableName);
    void applySearchFilter();

    Ui::PRGTableTest *m_ui;
    QStandardItemModel *m_model;
    RowTextFilterProxy *m_filter;
    QString m_ecu;
    QString m_table;
    // What the view shows; a file or table chosen after setEcu/setTable is reported as it is.
    QString m_shownEcu;
    QString m_shownTable;
    QHash<QString, PRGTable *> m_tables;
    TranslationMgr *m_translation;
};
