#pragma once
// Builds the compiled name translations from their sources in the folder "translations" below the
// working folder (or the set shipped beside the program): txt -> po through BivToPoConverter
// (synchronous), then po -> qm through Qt's lconvert as a child process, one file at a time
// (asynchronous); both land in TranslationMgr::builtFolder() (the user's data folder for an
// installed program's read-only set). Also lists the files and
// locales present and keeps the two settings of group "translation". Lives on the GUI thread.

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class TranslationManagerService : public QObject
{
    Q_OBJECT

public:
    explicit TranslationManagerService(QObject *parent = nullptr);
    // Kills a tool still running and returns without waiting for its end.
    ~TranslationManagerService() override;

    // txt -> po over every source file. Reports through logLine and progressChanged only; false
    // when there is no folder, no source, or a source could not be read or its .po not written.
    bool convertTxtToPo();

    QStringList availableLocales() const;
    QStringList qmFiles() const;
    QStringList txtFiles() const;
    QStringList poFiles() const;
    QString translationsDir() const;
    // Where the .po and .qm files are written (TranslationMgr::builtFolder()).
    QString builtDir() const;
    QString iniFilePath() const;

    QString currentLocale() const;
    void setLocale(const QString &locale);
    QString qtBinDir() const;
    void setQtBinDir(const QString &dir);
    // The lconvert program inside qtBinDir, named as on this platform; read on every call.
    QString lconvertPath() const;
    bool lconvertExists() const;

    bool isBusy() const { return m_busy; }

    // The folder of the Qt tools this program was built with, where lconvert normally lives.
    static QString defaultQtBinDir();
    // "lconvert.exe" on Windows, "lconvert" elsewhere.
    static QString lconvertProgramName();
    // The locale a file name names ("jobs_all_de_DE.qm" -> "de_DE"), or empty.
    static QString localeOfFileName(const QString &fileName);

signals:
    void logLine(const QString &line);
    void started();
    void finished(bool ok);
    void progressChanged(int current, int total);

public slots:
    void runTxtToPo();
    void runPoToQm();
    void regenerateAll();
    void cancel();
    void onProcStdout();
    void onProcStderr();
    void onProcFinished(int exitCode, QProcess::ExitStatus status);

private:
    void startNextQm();
    void beginQmStage();
    void endRun(bool ok);
    void onProcErrorOccurred(QProcess::ProcessError error);
    void forwardOutput(QProcess::ProcessChannel channel);
    static QStringList listFiles(const QString &folder, const QStringList &patterns);

    QProcess *m_process = nullptr;
    QStringList m_pending;
    bool m_busy = false;
    bool m_failed = false;
    bool m_destroying = false;
};
