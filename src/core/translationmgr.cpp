#include "core/translationmgr.h"

#include "core/appsettings.h"
#include "core/datafolders.h"
#include "core/cjob.h"
#include "core/cjobresultpair.h"

#include <QMutexLocker>
#include <QTranslator>

#include <memory>

namespace {

std::atomic<TranslationMgr *> s_translationMgr{nullptr};
QMutex s_createMutex;

const QString kFolder = QStringLiteral("translations");
const QString kFallbackLocale = QStringLiteral("en_EN");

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
    const QString folder = DataFolders::find(kFolder);
    bool loaded = fresh->load(catalogueName(locale), folder, delimiters);
    if (!loaded)
        loaded = fresh->load(catalogueName(kFallbackLocale), folder, delimiters);

    m_locale = locale;
    m_loadedFile = loaded ? fresh->filePath() : QString();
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
