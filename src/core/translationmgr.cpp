#include "core/translationmgr.h"

#include "core/appsettings.h"
#include "core/datafolders.h"
#include "core/folderfiles.h"
#include "core/installfolders.h"
#include "core/programdatafolder.h"
#include "core/cjob.h"
#include "core/cjobresultpair.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTranslator>

#include <memory>

namespace {

std::atomic<TranslationMgr *> s_translationMgr{nullptr};
QMutex s_createMutex;

const QString kFolder = QStringLiteral("translations");
const QString kFallbackLocale = QStringLiteral("en_EN");
// A catalogue larger than this is not read.
constexpr qint64 MaxCatalogueBytes = 64 * 1024 * 1024;

QString catalogueName(const QString &locale)
{
    return QStringLiteral("jobs_all_") + locale;
}

} // namespace

TranslationMgr *TranslationMgr::instance(QObject *parent)
{
    if (TranslationMgr *existing = s_translationMgr.load(std::memory_order_acquire))
        return existing;
    QMutexLocker lock(&s_createMutex);
    if (TranslationMgr *existing = s_translationMgr.load(std::memory_order_relaxed))
        return existing;
    auto *created = new TranslationMgr(parent);
    created->load();
    s_translationMgr.store(created, std::memory_order_release);
    return created;
}

QString TranslationMgr::builtFolder()
{
    const QString sources = DataFolders::find(kFolder);
    const QString shared = InstallFolders::dataFolder();
    const bool installed
        = QDir::cleanPath(shared) != QDir::cleanPath(QCoreApplication::applicationDirPath());
    const bool shipped
        = installed && QDir::cleanPath(sources) == QDir::cleanPath(QDir(shared).filePath(kFolder));
    // A folder not there yet is as writable as the one it would be made in.
    const QFileInfo place(sources);
    const bool writable
        = place.exists() ? place.isWritable() : QFileInfo(place.absolutePath()).isWritable();
    if (!shipped && writable)
        return sources;
    return ProgramDataFolder::filePath(ProgramDataFolder::Kind::Data, kFolder);
}

bool TranslationMgr::reload()
{
    TranslationMgr *mgr = s_translationMgr.load(std::memory_order_acquire);
    if (!mgr)
        return false;
    return mgr->load();
}

TranslationMgr::TranslationMgr(QObject *parent)
    : QObject(parent)
{
}

TranslationMgr::~TranslationMgr()
{
    delete m_translator.load();
    qDeleteAll(m_retired);
}

bool TranslationMgr::load()
{
    QMutexLocker lock(&m_loadMutex);
    const QString locale = AppSettings::instance().get(SettingsKeys::TranslationLocale);
    const QString delimiters = QStringLiteral("_.");

    // Loaded into a fresh translator and then swapped in, so lookups on other threads see either
    // the old catalogue or the new one, never one half-loaded.
    auto fresh = std::make_unique<QTranslator>();
    // What the user built from the sources before what lies beside them.
    QStringList folders{builtFolder()};
    if (const QString sources = DataFolders::find(kFolder); !folders.contains(sources))
        folders << sources;
    // The file chosen as QTranslator would choose it (the name, then shorter at each delimiter,
    // each with ".qm" and without), but only a regular file, read within its bound: a link to a
    // device or a FIFO of a catalogue's name is named in the log and passed by.
    QString loadedFile;
    for (const QString &name : {catalogueName(locale), catalogueName(kFallbackLocale)}) {
        for (const QString &folder : std::as_const(folders)) {
            for (QString stem = name; !stem.isEmpty() && loadedFile.isEmpty();) {
                for (const QString &candidate : {stem + QStringLiteral(".qm"), stem}) {
                    const QString path = QDir(folder).filePath(candidate);
                    const QFileInfo entry(path);
                    // Folders are passed by as QTranslator passes them; anything else of the
                    // name is looked at, so that what is not a catalogue is said.
                    if (!loadedFile.isEmpty() || entry.isDir()
                        || !(entry.exists() || entry.isSymLink()))
                        continue;
                    const platform::BoundedFile::Result catalogue = FolderFiles::readOne(
                        path, MaxCatalogueBytes, "translation", "translation catalogue");
                    if (!catalogue.ok())
                        continue;
                    m_catalogues.append(catalogue.data);
                    const QByteArray &kept = m_catalogues.last();
                    if (fresh->load(reinterpret_cast<const uchar *>(kept.constData()),
                            int(kept.size()), folder))
                        loadedFile = path;
                }
                const qsizetype cut = stem.lastIndexOf(QRegularExpression(
                    QStringLiteral("[%1]").arg(QRegularExpression::escape(delimiters))));
                stem = cut > 0 ? stem.left(cut) : QString();
            }
        }
    }
    const bool loaded = !loadedFile.isEmpty();

    m_locale = locale;
    m_loadedFile = loadedFile;
    QTranslator *previous = m_translator.exchange(fresh.release(), std::memory_order_acq_rel);
    if (previous)
        m_retired.append(previous);
    return loaded;
}

QTranslator *TranslationMgr::translator() const
{
    return m_translator.load(std::memory_order_acquire);
}

bool TranslationMgr::lookup(const char *context, const QString &name, QString *translation) const
{
    const QTranslator *catalogue = translator();
    if (!catalogue || catalogue->isEmpty())
        return false;
    const QByteArray key = name.toUpper().toUtf8();
    const QString found = catalogue->translate(context, key.constData(), nullptr, -1);
    const QString trimmed = found.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("-"))
        return false;
    *translation = found;
    return true;
}

QString TranslationMgr::translateName(const char *context, const QString &name) const
{
    QString translation;
    return lookup(context, name, &translation) ? translation : name;
}

std::string TranslationMgr::translateResult(const std::string &name) const
{
    // A missing translation keeps the name's own bytes, whatever they are.
    QString translation;
    if (lookup(ResultContext, QString::fromStdString(name), &translation))
        return translation.toStdString();
    return name;
}

void TranslationMgr::translateJob(CJob &job) const
{
    if (job.results.empty())
        return;
    const std::vector<CJobResult> results = job.results;
    job.clearResults();
    for (CJobResult result : results) {
        result.displayName = translateResult(result.name);
        job.addResult(result);
    }
}

void TranslationMgr::translateResultName(CJobResultPair &pair) const
{
    pair.resultDisplayName = translateResult(pair.resultName);
}

QString TranslationMgr::locale() const
{
    QMutexLocker lock(&m_loadMutex);
    return m_locale;
}

QString TranslationMgr::loadedFile() const
{
    QMutexLocker lock(&m_loadMutex);
    return m_loadedFile;
}
