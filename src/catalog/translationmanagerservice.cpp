#include "catalog/translationmanagerservice.h"

#include "core/appsettings.h"
#include "core/datafolders.h"
#include "core/translationmgr.h"
#include "catalog/bivtopoconverter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QOperatingSystemVersion>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

const QString kFolderName = QStringLiteral("translations");

QString baseNamePath(const QDir &dir, const QString &fileName, const char *suffix)
{
    return dir.absoluteFilePath(QFileInfo(fileName).baseName() + QLatin1String(suffix));
}

} // namespace

TranslationManagerService::TranslationManagerService(QObject *parent)
    : QObject(parent)
{
}

TranslationManagerService::~TranslationManagerService()
{
    m_destroying = true;
    m_pending.clear();
    if (m_process) {
        // Whatever the tool still reports belongs to a run nobody waits for any more.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            // Killed, not waited for: the process object is handed to the application and goes
            // once the loop has seen its end. One whose end the loop never sees goes with the
            // application object, after the loop (its own destructor then reaps the dead tool).
            m_process->kill();
            m_process->setParent(QCoreApplication::instance());
            connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
            m_process = nullptr;
        }
    }
}

QString TranslationManagerService::translationsDir() const
{
    // A working folder without translations uses the sample sources shipped beside the program.
    return DataFolders::find(kFolderName);
}

QString TranslationManagerService::builtDir() const
{
    return TranslationMgr::builtFolder();
}

QString TranslationManagerService::iniFilePath() const
{
    return AppSettings::instance().path();
}

QStringList TranslationManagerService::listFiles(
    const QString &folder, const QStringList &patterns)
{
    return QDir(folder).entryList(patterns, QDir::Files, QDir::Name);
}

QStringList TranslationManagerService::qmFiles() const
{
    const QStringList patterns{QStringLiteral("jobs_all*.qm"), QStringLiteral("custom_jobs*.qm")};
    QStringList names = listFiles(builtDir(), patterns);
    if (builtDir() != translationsDir()) {
        for (const QString &name : listFiles(translationsDir(), patterns)) {
            if (!names.contains(name))
                names << name;
        }
        names.sort();
    }
    return names;
}

QStringList TranslationManagerService::txtFiles() const
{
    return listFiles(translationsDir(),
        {QStringLiteral("jobs_all*.txt"), QStringLiteral("custom_jobs*.txt")});
}

QStringList TranslationManagerService::poFiles() const
{
    return listFiles(builtDir(), {QStringLiteral("*.po")});
}

QString TranslationManagerService::localeOfFileName(const QString &fileName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:jobs_all|custom_jobs)_([A-Za-z]{2,}_[A-Za-z]{2,})\\.(qm|txt)$"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    return match.hasMatch() ? match.captured(1) : QString();
}

QStringList TranslationManagerService::availableLocales() const
{
    QSet<QString> locales;
    for (const QString &name : qmFiles() + txtFiles()) {
        const QString locale = localeOfFileName(name);
        if (!locale.isEmpty())
            locales.insert(locale);
    }
    QStringList sorted(locales.cbegin(), locales.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QString TranslationManagerService::currentLocale() const
{
    return AppSettings::instance().get(SettingsKeys::TranslationLocale);
}

void TranslationManagerService::setLocale(const QString &locale)
{
    AppSettings::instance().setValue(SettingsKeys::TranslationLocale, locale);
    AppSettings::instance().sync();
}

QString TranslationManagerService::qtBinDir() const
{
    return AppSettings::instance()
        .value(SettingsKeys::TranslationQtBinDir, defaultQtBinDir())
        .toString();
}

void TranslationManagerService::setQtBinDir(const QString &dir)
{
    AppSettings::instance().setValue(SettingsKeys::TranslationQtBinDir, dir);
    AppSettings::instance().sync();
}

QString TranslationManagerService::defaultQtBinDir()
{
    // Distributions keep the translation tools either with the other binaries or among the
    // library executables; prefer whichever actually holds lconvert.
    const QString binaries = QLibraryInfo::path(QLibraryInfo::BinariesPath);
    const QString libexec = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath);
    for (const QString &dir : {binaries, libexec}) {
        if (!dir.isEmpty() && QFileInfo(QDir(dir).absoluteFilePath(lconvertProgramName())).isFile())
            return dir;
    }
    return binaries;
}

QString TranslationManagerService::lconvertProgramName()
{
    return QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows
        ? QStringLiteral("lconvert.exe")
        : QStringLiteral("lconvert");
}

QString TranslationManagerService::lconvertPath() const
{
    // An empty folder means the working folder, as for any relative name.
    return QDir(qtBinDir()).absoluteFilePath(lconvertProgramName());
}

bool TranslationManagerService::lconvertExists() const
{
    return QFileInfo::exists(lconvertPath());
}

bool TranslationManagerService::convertTxtToPo()
{
    emit logLine(QStringLiteral("=== txt -> po conversion ==="));
    BivToPoConverter converter;

    const QDir dir(translationsDir());
    if (!dir.exists()) {
        emit logLine(
            QStringLiteral("ERROR: translations dir not found: %1").arg(dir.absolutePath()));
        return false;
    }
    const QStringList sources
        = dir.entryList({QStringLiteral("custom_jobs*.txt"), QStringLiteral("jobs_all*.txt")},
            QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (sources.isEmpty()) {
        emit logLine(QStringLiteral("No source .txt files found in %1").arg(dir.absolutePath()));
        return false;
    }

    const QDir built(builtDir());
    if (!QDir().mkpath(built.absolutePath())) {
        emit logLine(QStringLiteral("ERROR: cannot create %1").arg(built.absolutePath()));
        return false;
    }
    if (built != dir)
        emit logLine(QStringLiteral("writing to %1").arg(built.absolutePath()));

    const int total = int(sources.size());
    int done = 0;
    int failures = 0;
    for (const QString &name : sources) {
        const QString sourcePath = dir.absoluteFilePath(name);
        const QString poPath = baseNamePath(built, name, ".po");
        emit logLine(QStringLiteral("%1 -> %2").arg(name, QFileInfo(poPath).fileName()));

        // The converter reports nothing and would replace a good .po with an empty one, so
        // both ends are tried first and a failing source is left out.
        QFile source(sourcePath);
        QFile po(poPath);
        if (!source.open(QIODevice::ReadOnly)) {
            emit logLine(
                QStringLiteral("ERROR: cannot read %1: %2").arg(name, source.errorString()));
            ++failures;
        } else if (!po.open(QIODevice::WriteOnly | QIODevice::Append)) {
            emit logLine(QStringLiteral("ERROR: cannot write %1: %2")
                             .arg(QFileInfo(poPath).fileName(), po.errorString()));
            ++failures;
        } else {
            source.close();
            po.close();
            converter.convert(sourcePath, poPath);
        }
        emit progressChanged(++done, total);
    }

    if (failures > 0) {
        emit logLine(
            QStringLiteral("txt -> po failed for %1 of %2 files").arg(failures).arg(total));
        return false;
    }
    emit logLine(QStringLiteral("txt -> po done (%1 files)").arg(total));
    return true;
}

void TranslationManagerService::runTxtToPo()
{
    if (m_busy) {
        emit logLine(QStringLiteral("Busy — request ignored"));
        return;
    }
    m_busy = true;
    emit started();
    const bool ok = convertTxtToPo();
    endRun(ok);
}

void TranslationManagerService::runPoToQm()
{
    if (m_busy) {
        emit logLine(QStringLiteral("Busy — request ignored"));
        return;
    }
    if (!lconvertExists()) {
        emit logLine(QStringLiteral("ERROR: %1 not found at: %2")
                         .arg(lconvertProgramName(), lconvertPath()));
        emit logLine(QStringLiteral("Set the Qt bin directory in the Translation Manager."));
        emit finished(false);
        return;
    }
    m_pending = poFiles();
    if (m_pending.isEmpty()) {
        emit logLine(QStringLiteral("No .po files found in %1").arg(builtDir()));
        emit finished(false);
        return;
    }
    m_busy = true;
    emit started();
    beginQmStage();
}

void TranslationManagerService::regenerateAll()
{
    if (m_busy) {
        emit logLine(QStringLiteral("Busy — request ignored"));
        return;
    }
    m_busy = true;
    emit started();
    if (!convertTxtToPo()) {
        endRun(false);
        return;
    }
    if (!lconvertExists()) {
        emit logLine(QStringLiteral("ERROR: %1 not found at: %2")
                         .arg(lconvertProgramName(), lconvertPath()));
        endRun(false);
        return;
    }
    m_pending = poFiles();
    if (m_pending.isEmpty()) {
        emit logLine(QStringLiteral("No .po files generated — aborting."));
        endRun(false);
        return;
    }
    beginQmStage();
}

void TranslationManagerService::beginQmStage()
{
    m_failed = false;
    emit logLine(QStringLiteral("=== po -> qm conversion (%1 files) ===").arg(m_pending.size()));
    emit logLine(QStringLiteral("Using lconvert: %1").arg(lconvertPath()));
    startNextQm();
}

void TranslationManagerService::endRun(bool ok)
{
    m_busy = false;
    emit finished(ok);
}

void TranslationManagerService::startNextQm()
{
    if (m_destroying)
        return;
    if (m_pending.isEmpty()) {
        m_busy = false;
        emit logLine(QStringLiteral("po -> qm done"));
        emit finished(!m_failed);
        return;
    }

    const QDir dir(builtDir());
    const QString poName = m_pending.takeFirst();
    const QString poPath = dir.absoluteFilePath(poName);
    const QString qmPath = baseNamePath(dir, poName, ".qm");

    if (!m_process) {
        m_process = new QProcess(this);
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        connect(m_process, &QProcess::readyReadStandardOutput, this,
            &TranslationManagerService::onProcStdout);
        connect(m_process, &QProcess::readyReadStandardError, this,
            &TranslationManagerService::onProcStderr);
        connect(m_process, &QProcess::finished, this, &TranslationManagerService::onProcFinished);
        connect(m_process, &QProcess::errorOccurred, this,
            &TranslationManagerService::onProcErrorOccurred);
    }

    emit logLine(QStringLiteral("> lconvert %1 -> %2").arg(poName, QFileInfo(qmPath).fileName()));
    m_process->setWorkingDirectory(dir.absolutePath());
    // Program and arguments go to the tool as they are: no shell ever sees the file names.
    m_process->setProgram(lconvertPath());
    m_process->setArguments({QStringLiteral("-verbose"), QStringLiteral("-i"), poPath,
        QStringLiteral("-of"), QStringLiteral("qm"), QStringLiteral("-o"), qmPath});
    m_process->start(QIODevice::ReadWrite);
}

void TranslationManagerService::onProcErrorOccurred(QProcess::ProcessError error)
{
    // Every other error is followed by finished(); a tool that never started sends nothing more.
    if (m_destroying || error != QProcess::FailedToStart || !m_busy)
        return;
    m_failed = true;
    m_pending.clear();
    emit logLine(QStringLiteral("ERROR: lconvert could not be started: %1 (%2)")
                     .arg(m_process->errorString(), m_process->program()));
    endRun(false);
}

void TranslationManagerService::forwardOutput(QProcess::ProcessChannel channel)
{
    if (!m_process || m_destroying)
        return;
    const QByteArray bytes = channel == QProcess::StandardOutput
        ? m_process->readAllStandardOutput()
        : m_process->readAllStandardError();
    const QStringList parts
        = QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        emit logLine(part.trimmed());
}

void TranslationManagerService::onProcStdout()
{
    forwardOutput(QProcess::StandardOutput);
}

void TranslationManagerService::onProcStderr()
{
    forwardOutput(QProcess::StandardError);
}

void TranslationManagerService::onProcFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_destroying)
        return;
    if (status != QProcess::NormalExit || exitCode != 0) {
        m_failed = true;
        emit logLine(QStringLiteral("lconvert exited with code %1 (status=%2)")
                         .arg(exitCode)
                         .arg(int(status)));
    }
    startNextQm();
}

void TranslationManagerService::cancel()
{
    if (!m_busy)
        return;
    emit logLine(QStringLiteral("Cancel requested"));
    m_pending.clear();
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}
