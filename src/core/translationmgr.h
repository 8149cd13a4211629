#pragma once
// Shows EDIABAS job and result names in the user's language from one compiled catalogue
// ("translations/jobs_all_<locale>.qm"). Not an application translator: only names looked up
// here are translated. Created on the GUI thread at start-up; lookups are safe from any thread.

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <string>

class CJob;
class CJobResultPair;
class QTranslator;

class TranslationMgr : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *JobContext = "JOB_S";
    static constexpr const char *ResultContext = "RES_L";

    // The parent counts only on the first call, which also loads the catalogue.
    static TranslationMgr *instance(QObject *parent = nullptr);
    // Where the catalogues made from the sources go, and where they are looked for first: the
    // sources' folder ("translations" as DataFolders finds it) when this user may write there and
    // it is not the set an install ships (read-only, shared by every user), else "translations"
    // in the user's data folder (ProgramDataFolder::Kind::Data). Not created here.
    static QString builtFolder();
    // Loads the catalogue of the current locale setting again; false when no object exists yet or
    // neither the locale's catalogue nor "jobs_all_en_EN" could be loaded (names then stay as
    // they are).
    static bool reload();

    ~TranslationMgr() override;

    // The catalogue in use, for callers that look names up themselves ("JOB_S", "RES_L"). A
    // pointer once handed out stays valid for the object's life, also across reloads.
    QTranslator *translator() const;

    void translateJob(CJob &job) const;
    void translateResultName(CJobResultPair &pair) const;
    // The translation of name (looked up upper-cased) in context, or name unchanged when the
    // catalogue has none, an empty one or "-".
    QString translateName(const char *context, const QString &name) const;
    // The same for a result name (context "RES_L") in the job model's UTF-8 form.
    std::string translateResult(const std::string &name) const;

    // The locale whose catalogue the last load tried first, and the file it loaded (empty when
    // none).
    QString locale() const;
    QString loadedFile() const;

private:
    explicit TranslationMgr(QObject *parent);
    bool load();
    bool lookup(const char *context, const QString &name, QString *translation) const;

    std::atomic<QTranslator *> m_translator{nullptr};
    // Catalogues replaced by reload stay alive: another thread may still be reading one.
    QList<QTranslator *> m_retired;
    // The catalogues' bytes, read within their bound: a translator reads its catalogue from them
    // for as long as it lives (the retired ones too).
    QList<QByteArray> m_catalogues;
    mutable QMutex m_loadMutex;
    QString m_locale;
    QString m_loadedFile;
};
