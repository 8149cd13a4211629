#pragma once
// The log viewer: a recorded CSV data log in two plots, an upper and a lower one, each in a dock
// of its own (the shell makes them through RecordedDataServices). The log is read on a worker
// thread by a CsvJobExecutionsLoader that hands over 500 rows at a time and waits until both
// plots have taken them. GUI thread.

#include "core/cjob.h"

#include "logging/ui/storedjobplots.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class CsvJobExecutionsLoader;
class QLabel;
class QVBoxLayout;
class RecordedDataServices;

class CsvAnalysisWindow : public QWidget
{
    Q_OBJECT

public:
    // services may be null: then the log is read but no plots are made.
    explicit CsvAnalysisWindow(RecordedDataServices *services, QWidget *parent = nullptr);
    ~CsvAnalysisWindow() override;

    void loadCsv(const QString &path);

    QLabel *statusLabel() const { return m_status; }
    QMainWindow *dockHost() const { return m_host; }
    StoredJobPlots *plots() const { return m_plots; }

public slots:
    void onQueryStarted(int totalRows, CJob baseJob);
    void onChunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks);
    void onQueryFinished(int totalRowsLoaded);
    void onError(QString message);

private:
    void showStatus(const QString &text, const QString &styleSheet);

    RecordedDataServices *m_services;
    std::unique_ptr<CsvJobExecutionsLoader> m_loader;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_status = nullptr;
    QPointer<QMainWindow> m_host;
    QPointer<StoredJobPlots> m_plots;
    CJob m_baseJob;
};
