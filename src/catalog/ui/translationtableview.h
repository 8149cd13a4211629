#pragma once
// The table of the Translation Viewer: the English translation source file as key, type and
// translation columns, filterable and sortable, with the translations editable and written back
// in file order. Edits that would break the line format (TAB, line break) are undone. GUI thread.

#include "catalog/translationsourcefile.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTableView>

class QSortFilterProxyModel;
class QStandardItem;
class QStandardItemModel;

class TranslationTableView : public QTableView
{
    Q_OBJECT

public:
    enum Column { KeyColumn = 0, TypeColumn = 1, TranslationColumn = 2 };
    // The translation item's last accepted text, put back when an edit is undone.
    static constexpr int AcceptedTextRole = Qt::UserRole + 1;

    explicit TranslationTableView(QWidget *parent = nullptr);
    ~TranslationTableView() override;

    // Reads "translations/jobs_all_en_EN.txt" below the working folder into the model.
    void loadFile();
    // Writes the model back; false when there is nothing to write or the file cannot be written
    // (the edits then stay, so saving can be retried).
    bool saveFile();
    // The filter as a case-insensitive regular expression over all columns; empty shows all.
    void setFilterText(const QString &text);

    QString filePath() const { return m_filePath; }
    int totalRows() const { return m_totalRows; }
    int modifiedRowCount() const { return int(m_modifiedRows.size()); }
    int visibleRowCount() const;
    QStandardItemModel *sourceModel() const { return m_model; }
    QSortFilterProxyModel *proxyModel() const { return m_proxy; }

    // The text shown when an edit was undone.
    static QString rejectedEditText();

signals:
    void dirtyStateChanged();
    // An edited translation held a TAB or a line break and was put back to its former text.
    void translationRejected(const QString &message);

public slots:
    void onItemChanged(QStandardItem *item);

private:
    QSortFilterProxyModel *m_proxy = nullptr;
    QStandardItemModel *m_model = nullptr;
    QString m_filePath;
    int m_totalRows = 0;
    QSet<int> m_modifiedRows;
    // The file as read, remarks and extra fields included; the model's translations go back into
    // it on saving.
    TranslationSourceFile m_source;
    bool m_undoingEdit = false;
};
