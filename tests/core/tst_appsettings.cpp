// AppSettings over a real INI file: defaults, first run, the on-disk key form, the last job
// variant, failed writes and concurrent writers. Every test uses its own temporary file.

#include "core/appsettings.h"
#include "core/cjob.h"
#include "core/jobmetatypes.h"
#include "testfolder.h"
#include "programdatafolderscope.h"
#include "waitbound.h"

#include <QCoreApplication>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QtTest>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace SettingsKeys;

// Columns and QFETCH in tableDefaults pass a Key through Qt's meta-type system, which needs this
// declaration. The macro specialises a Qt template, so it has to stand outside every namespace.
Q_DECLARE_METATYPE(SettingsKeys::Key)

namespace {

// Makes the store use <folder>/morva.ini for the lifetime of the object.
class StoreFile
{
public:
    // Only the path is set here and no file is made, so a test starts with the store's file absent
    // until something writes it.
    StoreFile()
        : m_path(m_folder.filePath(QStringLiteral("morva.ini")))
    {
        AppSettings::setFilePathForTesting(m_path);
    }
    // The destructor body runs before the members are destroyed, so the store is turned away from
    // the file while m_folder still exists. Tests that return early through a failed check get
    // this reset too.
    ~StoreFile() { AppSettings::setFilePathForTesting(QString()); }
    const QString &path() const { return m_path; }
    TestFolder &folder() { return m_folder; }

private:
    // Must stay declared before m_path: members are initialised in declaration order, and m_path
    // is computed by calling filePath on this one.
    TestFolder m_folder;
    QString m_path;
};

// Root ignores permission bits; the immutable attribute stops it on the file systems that know it.
// Set through ioctl rather than chattr: forking from a threaded test upsets ThreadSanitizer.
bool setImmutable(const QString &path, bool on)
{
    // Read access is enough for the flag ioctls, so the open still works once makeUnwritable has
    // taken the write bits away. O_NONBLOCK keeps the open from waiting on a special file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    // Setting the flags replaces the whole set, so the current ones are read first and only one
    // bit is changed. If they cannot be read, nothing is written back.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // With flags 0x80000 and FS_IMMUTABLE_FL 0x10, switching on gives 0x80010, and switching
        // off gives 0x80000 again.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // False covers a failed open, a file system without these flags and a refused change alike;
    // readOnlyFileFailsWrite then skips instead of failing.
    return ok;
}

// Permission bits are enough for an ordinary user, while root also needs the immutable flag. The
// permissions go first because an immutable file refuses a change of mode. False means that the
// file could not be locked against root.
bool makeUnwritable(const QString &path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    if (::geteuid() != 0)
        return true;
    return setImmutable(path, true);
}

// Undoes makeUnwritable in reverse order: while the immutable flag is set the mode cannot be
// changed, so the flag has to go first.
void makeWritable(const QString &path)
{
    if (::geteuid() == 0)
        setImmutable(path, false);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Builds the pattern for the warning a failed write logs. The key is escaped so that its
// punctuation matches literally, and the path is left as ".+" because it differs between runs.
// Both ends are anchored, so for "ui/fontSize" and "AccessError" the message must end in "status=
// AccessError". The two-argument arg() fills both places in one pass, so a percent sign in the key
// would not be taken for a place marker.
const QRegularExpression failedWrite(const QString &key, const char *status)
{
    return QRegularExpression(QStringLiteral("^AppSettings: write FAILED for %1 to .+ status= %2$")
                                  .arg(QRegularExpression::escape(key), QLatin1String(status)));
}

// A value of the declared type that differs from the default.
QVariant sampleOf(const SettingsKeys::Declaration &row)
{
    // Each sample is derived from the row's own default, so a read that silently fell back to the
    // default cannot pass for a round trip. An int default of 9 gives 16, and a bool default of
    // true gives false. The result depends on the row alone, which lets everyDeclarationRoundTrips
    // compute it once for writing and again for comparing.
    const QVariant fallback = row.defaultOf();
    switch (row.type.id()) {
    case QMetaType::Bool:
        return !fallback.toBool();
    case QMetaType::Int:
        return fallback.toInt() + 7;
    case QMetaType::UInt:
        return fallback.toUInt() + 7u;
    case QMetaType::LongLong:
        // The added amount does not fit in 32 bits: a default of 1000000 gives 5001000000, so a
        // value narrowed to int on the way would come back different.
        return fallback.toLongLong() + 5000000000LL;
    case QMetaType::Double:
        return fallback.toDouble() + 2.5;
    case QMetaType::QString:
        // The suffix holds spaces, a non-ASCII letter and a comma; an unquoted comma would make
        // QSettings split the text into a list. The outer QString turns the concatenation into a
        // real string before it enters the variant.
        return QString(fallback.toString() + QStringLiteral(" round trip \u00e4,x"));
    case QMetaType::QByteArray:
        // The length is given because the first byte is zero: taken as a C string, the literal
        // would yield an empty array. The other bytes include characters that have a meaning in
        // INI syntax.
        return QByteArray("\x00\xff=;\n", 5);
    case QMetaType::QRect:
        return QRect(1, 2, 300, 400);
    // A row of type QVariant fixes no value type. A string serves here because the INI form gives
    // strings back as strings, so it compares equal without a conversion.
    case QMetaType::QVariant:
        return QStringLiteral("realtime");
    default:
        break;
    }
    // The id of CJob is assigned at run time and cannot be a case label, hence the comparison
    // after the switch.
    if (row.type == QMetaType::fromType<CJob>())
        return QVariant::fromValue(CJob(std::string("ECU"), std::string("ROUND_TRIP")));
    // An invalid variant means that no sample exists for the type. everyDeclarationRoundTrips then
    // fails and names the row, so a declaration of a new type needs a case above.
    return QVariant();
}

// Rows of each kind a table row can be, kept apart from the program's own table.
constexpr char GroupTyped[] = "typed";
// The last two numbers are inclusive bounds: typedRead expects 1 and 10 to be kept, and 0 and 11
// to read as the default 5.
constexpr Setting<int> TypedCount{{GroupTyped, "count"}, 5, "Count", 1, 10};
// Has no bounds, so -3 is accepted, yet a value must still fit an int: 99999999999 reads as 7.
constexpr Setting<int> TypedFree{{GroupTyped, "free"}, 7};
constexpr Setting<unsigned> TypedPort{{GroupTyped, "port"}, 80, "Port", 1, 65535};
constexpr Setting<qint64> TypedBig{{GroupTyped, "big"}, 1000000};
// The default is true so that a stored "0" or "false" is seen to take effect, and an unreadable
// word such as "no" is seen to fall back.
constexpr Setting<bool> TypedFlag{{GroupTyped, "flag"}, true};
constexpr Setting<double> TypedRatio{{GroupTyped, "ratio"}, 14.7, "Ratio", 5.0, 30.0};
// The default is not empty, which lets typedRead tell an absent key, read as "fallback", from a
// key stored with empty text, read as empty.
constexpr Setting<Text> TypedName{{GroupTyped, "name"}, "fallback"};

// The row named, read through AppSettings::get, as a variant of the row's value type.
QVariant readTyped(const QString &row)
{
    // The rows are constants of different types, so a name known only at run time has to be
    // matched to its row by hand. The variant takes the type that get returns, which typedRead
    // checks. A new typed row needs a branch here before typedRead_data can name it.
    const AppSettings &store = AppSettings::instance();
    if (row == QLatin1String("count"))
        return store.get(TypedCount);
    if (row == QLatin1String("free"))
        return store.get(TypedFree);
    if (row == QLatin1String("port"))
        return store.get(TypedPort);
    if (row == QLatin1String("big"))
        return store.get(TypedBig);
    if (row == QLatin1String("flag"))
        return store.get(TypedFlag);
    if (row == QLatin1String("ratio"))
        return store.get(TypedRatio);
    if (row == QLatin1String("name"))
        return store.get(TypedName);
    // An unknown name yields an invalid variant, whose type matches none of the expected values,
    // so a misspelt row fails in typedRead.
    return QVariant();
}

} // namespace

// QtTest runs the private slots in the order declared, and a slot with a "_data" partner runs once
// for each row the partner adds. All tests share the one AppSettings instance of the process, so
// what keeps them apart is the file path: each sets it, mostly through StoreFile, and a new test
// must do the same before it touches the store.
class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test. The last job is stored as a streamed variant, and Qt can
    // rebuild a custom type from such a stream only once the type is registered.
    void initTestCase() { registerJobMetaTypes(); }

    void defaultPathIsBesideExecutable()
    {
        const ProgramDataFolderScope besideExecutable{QString()};
        // Drops any path set for testing before the default is asked for, so the result does not
        // depend on which test ran earlier.
        AppSettings::setFilePathForTesting(QString());
        QCOMPARE(AppSettings::instance().path(),
            QCoreApplication::applicationDirPath() + QStringLiteral("/morva.ini"));
    }

    // The expected variant must have the exact type of the row as well as its value, because
    // tableDefaults compares both: an unsigned setting needs 0u, not 0. QVariant() stands for a
    // row without a default. A row name with a slash is itself checked against the stored key, so
    // it must be spelled exactly as in the file.
    void tableDefaults_data()
    {
        QTest::addColumn<Key>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("ui/fontFamily") << Key(UiFontFamily) << QVariant(QStringLiteral("Segoe UI"));
        QTest::newRow("ui/fontSize") << Key(UiFontSize) << QVariant(9);
        QTest::newRow("ui/baseStyle") << Key(UiBaseStyle) << QVariant(QStringLiteral("default"));
        QTest::newRow("ui/colorTheme") << Key(UiColorTheme) << QVariant(QString());
        QTest::newRow("ui/mdiAreaThemeBg") << Key(UiMdiAreaThemeBg) << QVariant(false);
        QTest::newRow("ediabas/implementation")
            << Key(EdiabasImplementation) << QVariant(QStringLiteral("ediabaslib"));
        QTest::newRow("ediabas/pause_after_job") << Key(EdiabasPauseAfterJob) << QVariant(0u);
        QTest::newRow("serial/port") << Key(SerialPort) << QVariant(QString());
        QTest::newRow("serial/pause_after") << Key(SerialPauseAfter) << QVariant(0u);
        QTest::newRow("serial/syncwrite") << Key(SerialSyncWrite) << QVariant(false);
        QTest::newRow("serial/waitbusy") << Key(SerialWaitBusy) << QVariant(false);
        QTest::newRow("serial/autodetect_done") << Key(SerialAutodetectDone) << QVariant(false);
        QTest::newRow("customjob/clear_mw_block") << Key(CustomJobClearMwBlock) << QVariant(1u);
        QTest::newRow("services/websocket/enabled")
            << Key(ServicesWebsocketEnabled) << QVariant(true);
        QTest::newRow("services/websocket/port") << Key(ServicesWebsocketPort) << QVariant(33333u);
        QTest::newRow("services/websocket/bindHost")
            << Key(ServicesWebsocketBindHost) << QVariant(QStringLiteral("127.0.0.1"));
        QTest::newRow("services/websocket/allowAllJobs")
            << Key(ServicesWebsocketAllowAllJobs) << QVariant(false);
        QTest::newRow("services/websocket/allowedOrigins")
            << Key(ServicesWebsocketAllowedOrigins) << QVariant(QString());
        QTest::newRow("services/relay/host") << Key(ServicesRelayHost) << QVariant(QString());
        QTest::newRow("services/relay/port") << Key(ServicesRelayPort) << QVariant(5002u);
        QTest::newRow("services/relay/viewerPort")
            << Key(ServicesRelayViewerPort) << QVariant(7593u);
        QTest::newRow("services/database/enabled")
            << Key(ServicesDatabaseEnabled) << QVariant(true);
        QTest::newRow("services/runner/autostart")
            << Key(ServicesRunnerAutostart) << QVariant(true);
        QTest::newRow("services/readOnlyJobs") << Key(ServicesReadOnlyJobs) << QVariant(QString());
        QTest::newRow("services/samplingRateMs") << Key(ServicesSamplingRateMs) << QVariant();
        QTest::newRow("mcp/enabled") << Key(McpEnabled) << QVariant(false);
        QTest::newRow("mcp/bindHost") << Key(McpBindHost) << QVariant(QStringLiteral("127.0.0.1"));
        QTest::newRow("mcp/httpPort") << Key(McpHttpPort) << QVariant(13721u);
        QTest::newRow("mcp/endpointPath")
            << Key(McpEndpointPath) << QVariant(QStringLiteral("/mcp"));
        QTest::newRow("mcp/allowedOrigins") << Key(McpAllowedOrigins) << QVariant(QString());
        QTest::newRow("mcp/allowScripts") << Key(McpAllowScripts) << QVariant(false);
        QTest::newRow("mcp/allowAllJobs") << Key(McpAllowAllJobs) << QVariant(false);
        QTest::newRow("windows/geometry") << Key(WindowsGeometry) << QVariant();
        QTest::newRow("windows/lastJob") << Key(WindowsLastJob) << QVariant();
        QTest::newRow("windows/lastPlotEcu") << Key(WindowsLastPlotEcu) << QVariant(QString());
        QTest::newRow("graph/FPS") << Key(GraphFps) << QVariant();
        QTest::newRow("graph/threads") << Key(GraphThreads) << QVariant(false);
        QTest::newRow("plotwindow/translate") << Key(PlotWindowTranslate) << QVariant(false);
        QTest::newRow("3dsurface/gridResolution") << Key(Surface3DGridResolution) << QVariant(48);
        QTest::newRow("translation/locale")
            << Key(TranslationLocale) << QVariant(QStringLiteral("en_EN"));
        QTest::newRow("translation/qtBinDir") << Key(
            TranslationQtBinDir) << QVariant(QStringLiteral("C:/tools/Qt/6.10.0/msvc2022_64/bin"));
        QTest::newRow("external_source/device")
            << Key(ExternalSourceDevice) << QVariant(QStringLiteral("1"));
        QTest::newRow("14point7/pause_init") << Key(Point7PauseInit) << QVariant(100);
        QTest::newRow("14point7/read_timeout") << Key(Point7ReadTimeout) << QVariant(40);
        QTest::newRow("14point7/lambda2afr") << Key(Point7Lambda2Afr) << QVariant(14.7);
        QTest::newRow("ai/provider") << Key(AiProvider) << QVariant(QStringLiteral("ollama"));
        QTest::newRow("ai/systemPromptFile")
            << Key(AiSystemPromptFile) << QVariant(QStringLiteral("config/ai_system_prompt.txt"));
        QTest::newRow("ai/maxToolCalls") << Key(AiMaxToolCalls) << QVariant(4);
        QTest::newRow("ai/ollamaTimeoutSeconds") << Key(AiOllamaTimeoutSeconds) << QVariant(600);
        QTest::newRow("ai/requestTimeoutSeconds") << Key(AiRequestTimeoutSeconds) << QVariant(120);
        QTest::newRow("ai/claudeBaseUrl")
            << Key(AiClaudeBaseUrl) << QVariant(QStringLiteral("https://api.anthropic.com"));
        // The AI keys and last models are named per provider, so these two rows build a Key from
        // group and name. They still read as an empty string, not as an invalid variant.
        QTest::newRow("ai/claudeApiKey") << Key{GroupAi, "claudeApiKey"} << QVariant(QString());
        QTest::newRow("ai/last_ollama_model")
            << Key{GroupAi, "last_ollama_model"} << QVariant(QString());
        QTest::newRow("logging/timeformat") << Key(LoggingTimeFormat) << QVariant(1);
        QTest::newRow("logging/resultFormat") << Key(LoggingResultFormat) << QVariant(0);
        QTest::newRow("logging/fillAllColumns") << Key(LoggingFillAllColumns) << QVariant(true);
        QTest::newRow("logging/startImmediately")
            << Key(LoggingStartImmediately) << QVariant(false);
        QTest::newRow("logging/compatibleCsv") << Key(LoggingCompatibleCsv) << QVariant(false);
        QTest::newRow("logging/rowInterval") << Key(LoggingRowInterval) << QVariant(0);
        QTest::newRow("logging/userUnits") << Key(LoggingUserUnits) << QVariant(false);
        QTest::newRow("ediabas/simulated_run_ms") << Key(EdiabasSimulatedRunTime) << QVariant(30u);
        // The cast is needed because a plain 1000000 would make an int variant and fail the type
        // comparison.
        QTest::newRow("graph/maxCurveSamples")
            << Key(GraphMaxCurveSamples) << QVariant(qint64(1000000));
        QTest::newRow("plotwindow/lineStripMaxPoints")
            << Key(PlotWindowLineStripMaxPoints) << QVariant(1000000);
        QTest::newRow("plotwindow/unifiedMaxPoints")
            << Key(PlotWindowUnifiedMaxPoints) << QVariant(1000000);
        QTest::newRow("windows/lastEcu") << Key(WindowsLastEcu) << QVariant();
        QTest::newRow("scripting/outputFolder") << Key(ScriptingOutputFolder) << QVariant();
        QTest::newRow("ediabas/detectedPath") << Key(EdiabasDetectedPath) << QVariant(QString());
        QTest::newRow("serial/pause_before") << Key(SerialPauseBefore) << QVariant(0u);
        QTest::newRow("serial/pause_read") << Key(SerialPauseRead) << QVariant(0u);
        QTest::newRow("services/logging/enabled") << Key(ServicesLoggingEnabled) << QVariant();
        QTest::newRow("services/logging/format") << Key(ServicesLoggingFormat) << QVariant();
        QTest::newRow("services/logging/fields") << Key(ServicesLoggingFields) << QVariant();
        QTest::newRow("mcp/bearerToken") << Key(McpBearerToken) << QVariant(QString());
        QTest::newRow("windows/windowState") << Key(WindowsWindowState) << QVariant();
        QTest::newRow("windows/MDIgeometry") << Key(WindowsMdiGeometry) << QVariant();
        QTest::newRow("windows/lastPlotJob") << Key(WindowsLastPlotJob) << QVariant(QString());
        QTest::newRow("windows/lastPlotGeom") << Key(WindowsLastPlotGeom) << QVariant();
        QTest::newRow("chart2D/lastXresult") << Key(Chart2DLastXResult) << QVariant(QString());
        QTest::newRow("chart2D/lastYresult") << Key(Chart2DLastYResult) << QVariant(QString());
        QTest::newRow("chart2D/lastZresult") << Key(Chart2DLastZResult) << QVariant(QString());
        QTest::newRow("external_source/baud")
            << Key(ExternalSourceBaud) << QVariant(QStringLiteral("1"));
        QTest::newRow("external_source/comport")
            << Key(ExternalSourceComport) << QVariant(QStringLiteral("1"));
        QTest::newRow("external_source/lm2_usb_device")
            << Key(ExternalSourceLm2UsbDevice) << QVariant(QString());
        QTest::newRow("external_source/aem_mixture")
            << Key(ExternalSourceAemMixture) << QVariant(QStringLiteral("AFR"));
        QTest::newRow("14point7/pause_data") << Key(Point7PauseData) << QVariant(40);
        QTest::newRow("scripting/replHistory") << Key(ScriptingReplHistory) << QVariant(QString());
        QTest::newRow("scripting/runScriptTimeoutMs")
            << Key(ScriptingRunScriptTimeoutMs) << QVariant(30000);
        QTest::newRow("scripting/memoryLimitMB") << Key(ScriptingMemoryLimitMB) << QVariant(512);
        QTest::newRow("updates/versionUrl") << Key(UpdatesVersionUrl) << QVariant(QString());
        QTest::newRow("about/donationUrl") << Key(AboutDonationUrl) << QVariant(QString());
        QTest::newRow("crashupload/consent") << Key(CrashUploadConsent) << QVariant(false);
        QTest::newRow("crashupload/endpoint") << Key(CrashUploadEndpoint) << QVariant(QString());
        QTest::newRow("crashupload/uploadKey") << Key(CrashUploadKey) << QVariant(QString());
        QTest::newRow("crashupload/sendHostname")
            << Key(CrashUploadSendHostname) << QVariant(false);
        QTest::newRow("logging/CSVSeparator") << Key(LoggingCsvSeparator) << QVariant(1);
        QTest::newRow("logging/logfileprefix") << Key(LoggingLogFilePrefix) << QVariant(QString());
        QTest::newRow("logging/preset") << Key(LoggingPreset) << QVariant(QString());
        QTest::newRow("logging/colUnits") << Key(LoggingColUnits) << QVariant(false);
        QTest::newRow("logging/commaAsDecimalSeparator")
            << Key(LoggingCommaAsDecimalSeparator) << QVariant(false);
        QTest::newRow("logging/enableMarkers") << Key(LoggingEnableMarkers) << QVariant(false);
        // The name has no slash, so tableDefaults leaves out the comparison with the stored key. A
        // key that is not in the table must read as an invalid variant.
        QTest::newRow("undeclared") << Key{GroupUi, "noSuchKey"} << QVariant();
    }
    // Without a file every read yields the table's default, and reading creates no file.
    void tableDefaults()
    {
        QFETCH(Key, key);
        QFETCH(QVariant, expected);
        // The row's name is the key as users' files hold it.
        const QByteArray tag(QTest::currentDataTag());
        if (tag.contains('/'))
            QCOMPARE(storedKey(key), QString::fromLatin1(tag));
        StoreFile file;
        AppSettings &store = AppSettings::instance();
        const QVariant actual = store.value(key);
        QCOMPARE(actual, expected);
        // The comparison above is not enough, since variants holding the int 9 and the unsigned 9
        // compare equal. This line catches a default of the wrong numeric type.
        QCOMPARE(actual.metaType(), expected.metaType());
        // A default that was handed out must not count as stored; otherwise callers could not tell
        // a user's choice from the fallback.
        QVERIFY(!store.contains(key));
        QVERIFY(!QFile::exists(file.path()));
    }

    // Every declared setting, without a file: its own default, of its declared type.
    void everyDeclarationReadsItsDefault()
    {
        StoreFile file;
        const AppSettings &store = AppSettings::instance();
        // With an empty table the loop below would check nothing and the test would still pass.
        QVERIFY(!declarations().isEmpty());
        for (const Declaration &row : declarations()) {
            const QVariant expected = row.defaultOf();
            const QVariant actual = store.value(row.key);
            QVERIFY2(actual == expected, qPrintable(storedKey(row.key)));
            // Rows without a default give an invalid variant, which has no type to compare.
            if (expected.isValid())
                QVERIFY2(expected.metaType() == row.type, qPrintable(storedKey(row.key)));
            QVERIFY2(!store.contains(row.key), qPrintable(storedKey(row.key)));
        }
        QVERIFY(!QFile::exists(file.path()));
    }

    // Every declared setting keeps a value of its type through the file, as the next start reads it.
    void everyDeclarationRoundTrips()
    {
        StoreFile file;
        AppSettings &store = AppSettings::instance();
        // All rows are written before any is read back, so a write that overwrote or dropped
        // another row's key shows up in the second loop.
        for (const Declaration &row : declarations()) {
            const QByteArray name = storedKey(row.key).toUtf8();
            const QVariant sample = sampleOf(row);
            QVERIFY2(sample.isValid(), name.constData());
            QVERIFY2(store.setValue(row.key, sample), name.constData());
            QVERIFY2(store.contains(row.key), name.constData());
        }
        // A fresh read of the file, as after a restart: the INI form gives numbers back as text.
        for (const Declaration &row : declarations()) {
            const QByteArray name = storedKey(row.key).toUtf8();
            const QVariant sample = sampleOf(row);
            QVariant back = store.value(row.key);
            // For a job only the name is compared here; lastJobRoundTrip covers the other fields.
            if (row.type == QMetaType::fromType<CJob>()) {
                QCOMPARE(back.value<CJob>().jobName, sample.value<CJob>().jobName);
                continue;
            }
            // Converts in place and returns false if the text does not fit the type: a font size
            // stored as 16 becomes the int 16 again before the comparison. Rows of type QVariant
            // are left out, as they name no concrete type to convert to.
            if (row.type != QMetaType::fromType<QVariant>())
                QVERIFY2(back.convert(row.type), name.constData());
            QVERIFY2(back == sample,
                qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), back.toString())));
        }
    }

    void noTwoDeclarationsShareAKey()
    {
        QSet<QString> seen;
        for (const Declaration &row : declarations()) {
            // The stored text is compared, not the Key, because two different pairs can meet in
            // the file: group "services" with "websocket/port" would collide with group
            // "services/websocket" with "port".
            const QString key = storedKey(row.key);
            QVERIFY2(!seen.contains(key), qPrintable(key));
            seen.insert(key);
        }
        // Nor do they take the form of the per-provider keys of group ai.
        for (const QString &key : seen)
            QVERIFY2(
                !key.endsWith(QLatin1String("ApiKey")) && !key.endsWith(QLatin1String("_model")),
                qPrintable(key));
    }

    // This default has its own test because only the end of the path is checked against a fixed
    // text. The second check converts the separators again: if that changes nothing, the path was
    // already in native form.
    void logFilePathDefault()
    {
        StoreFile file;
        const QString path = AppSettings::instance().value(LoggingLogFilePath).toString();
        QVERIFY(path.endsWith(QStringLiteral("Morva_Logs")));
        QCOMPARE(path, QDir::toNativeSeparators(path));
    }

    // Pins the spelling used in the file, including the two provider patterns, where the provider
    // stands in front in one and in the middle in the other. A changed spelling would leave values
    // in existing files unread.
    void keyNames()
    {
        QCOMPARE(storedKey(ServicesWebsocketPort), QStringLiteral("services/websocket/port"));
        QCOMPARE(storedKey(Surface3DGridResolution), QStringLiteral("3dsurface/gridResolution"));
        QCOMPARE(aiApiKeyKey(QStringLiteral("claude")), QStringLiteral("claudeApiKey"));
        QCOMPARE(aiLastModelKey(QStringLiteral("openai")), QStringLiteral("last_openai_model"));
    }

    void firstRunSerialDefaults()
    {
        StoreFile file;
        AppSettings &store = AppSettings::instance();
        // Returns the port now in effect and writes the defaults to the file. On this first call
        // that is the preset port; the second call below returns the stored one.
        QCOMPARE(store.applySerialFirstRunDefaults(),
            QStringLiteral("/dev/ttyUSB0")); // the usual USB cable here
        QVERIFY(QFile::exists(file.path()));
        QCOMPARE(store.value(SerialPort).toString(), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(store.value(SerialPauseBefore).toUInt(), 0u);
        // The pause before equals its table default of 0, so its value cannot show that it was
        // written; only contains can. The pause after is 20 here against a table default of 0.
        QVERIFY(store.contains(SerialPauseBefore));
        QVERIFY(store.contains(SerialPauseRead));
        QCOMPARE(store.value(SerialPauseAfter).toUInt(), 20u);
        QCOMPARE(store.value(SerialSyncWrite).toBool(), true);
        // The first run leaves this setting out, so it goes on following the table default.
        QVERIFY(!store.contains(SerialWaitBusy));

        // A later start keeps what the user chose.
        QVERIFY(store.setValue(SerialPort, QStringLiteral("/dev/ttyACM1")));
        QVERIFY(store.setValue(SerialPauseAfter, 5u));
        QCOMPARE(store.applySerialFirstRunDefaults(), QStringLiteral("/dev/ttyACM1"));
        QCOMPARE(store.value(SerialPauseAfter).toUInt(), 5u);
    }

    // QSettings takes the part before the first slash as the section and writes later slashes as
    // backslashes, so services/websocket/port is the line "websocket\port" under [services]. The
    // last row puts the same line under [mcp], where it must not be found.
    void storedKeyForm_data()
    {
        QTest::addColumn<QByteArray>("fileContent");
        QTest::addColumn<uint>("expected");
        QTest::newRow("stored") << QByteArray("[services]\nwebsocket\\port=40000\n") << 40000u;
        QTest::newRow("absent") << QByteArray("[services]\nwebsocket\\enabled=false\n") << 33333u;
        QTest::newRow("other group") << QByteArray("[mcp]\nwebsocket\\port=40000\n") << 33333u;
    }
    void storedKeyForm()
    {
        QFETCH(QByteArray, fileContent);
        QFETCH(uint, expected);
        StoreFile file;
        QVERIFY(file.folder().write(QStringLiteral("morva.ini"), fileContent));
        // This overload takes the group, the name and the caller's own default, which is returned
        // when the key is absent.
        QCOMPARE(AppSettings::instance()
                     .value(QStringLiteral("services"), QStringLiteral("websocket/port"), 33333u)
                     .toUInt(),
            expected);
    }

    void writesReachFileAtOnce()
    {
        StoreFile file;
        AppSettings &store = AppSettings::instance();
        QVERIFY(store.setValue(ServicesWebsocketPort, 40000u));
        QVERIFY(store.setValue(UiFontFamily, QString::fromUtf8(u8"Noto Sans Ü")));
        QVERIFY(store.setValue(WindowsLastPlotGeom, QRect(10, 20, 300, 400)));
        QVERIFY(store.setValue(WindowsGeometry, QByteArray("\x01\x02\xff", 3)));
        QCOMPARE(store.lastWriteStatus(), QSettings::NoError);

        // Reads the raw bytes right after the writes, with no sync in between, so each setValue
        // must have reached the disk by itself. The checks below pin the forms QSettings uses for
        // a nested key, a rectangle and a byte array.
        const QByteArray text = file.folder().read(QStringLiteral("morva.ini"));
        QVERIFY(text.contains("[services]"));
        QVERIFY(text.contains("websocket\\port=40000"));
        QVERIFY(text.contains("@Rect(10 20 300 400)"));
        QVERIFY(text.contains("@ByteArray("));

        // Another reader of the same file (the data loggers' record does this) sees it.
        QSettings other(store.path(), QSettings::IniFormat);
        QCOMPARE(other.value(QStringLiteral("services/websocket/port")).toUInt(), 40000u);
        QCOMPARE(other.value(QStringLiteral("ui/fontFamily")).toString(),
            QString::fromUtf8(u8"Noto Sans Ü"));
        QCOMPARE(store.value(WindowsLastPlotGeom).toRect(), QRect(10, 20, 300, 400));
        QCOMPARE(store.value(WindowsGeometry).toByteArray(), QByteArray("\x01\x02\xff", 3));
        QVERIFY(store.sync());
    }

    // Changes made by somebody else show in the next read; nothing is cached.
    void readsSeeOutsideChanges()
    {
        StoreFile file;
        AppSettings &store = AppSettings::instance();
        QVERIFY(store.setValue(UiFontSize, 11));
        {
            // The inner scope matters: QSettings writes its pending changes when it is destroyed,
            // so the 14 is in the file before the store reads again.
            QSettings other(store.path(), QSettings::IniFormat);
            other.setValue(QStringLiteral("ui/fontSize"), 14);
        }
        QCOMPARE(store.value(UiFontSize).toInt(), 14);
    }

    // Fills every field compared below with a value that is not its empty state, so that both
    // kinds are proven: those that must survive the file, and those that must come back empty,
    // namely the results, the display name, the error text and the last execution time.
    void lastJobRoundTrip()
    {
        StoreFile file;
        CJob job(std::string("D50M57A0"), std::string("STATUS_LESEN"));
        job.telegram = "12 05";
        job.virtualName = u8"Ladedruck Ä";
        job.resultRenames = "A=B";
        job.argument = "ARG;2";
        job.ecuDescription = u8"Motor – 日本";
        job.comment = "comment";
        job.auxText = "aux";
        job.requestorId = "client-1";
        job.displayName = "shown";
        job.errorText = "error";
        job.lastExecTime = 123;
        CJobResult result;
        result.name = "STAT";
        job.addResult(result);

        AppSettings &store = AppSettings::instance();
        QVERIFY(store.setValue(WindowsLastJob, QVariant::fromValue(job)));
        const QByteArray text = file.folder().read(QStringLiteral("morva.ini"));
        QVERIFY2(text.contains("[windows]") && text.contains("@Variant("), text.constData());

        const QVariant value = store.value(WindowsLastJob);
        // The type is checked first because value<CJob>() on a variant that cannot be converted
        // returns a default-made job, which would hide the cause of the failure.
        QCOMPARE(value.metaType(), QMetaType::fromType<CJob>());
        const CJob back = value.value<CJob>();
        QCOMPARE(back.jobName, job.jobName);
        QCOMPARE(back.ecuName, job.ecuName);
        QCOMPARE(back.telegram, job.telegram);
        QCOMPARE(back.virtualName, job.virtualName);
        QCOMPARE(back.resultRenames, job.resultRenames);
        QCOMPARE(back.argument, job.argument);
        QCOMPARE(back.ecuDescription, job.ecuDescription);
        QCOMPARE(back.comment, job.comment);
        QCOMPARE(back.auxText, job.auxText);
        QCOMPARE(back.requestorId, job.requestorId);
        QCOMPARE(back.getResultCount(), 0);
        QVERIFY(back.displayName.empty() && back.errorText.empty());
        QCOMPARE(back.lastExecTime, int64_t(0));
    }

    void readOnlyFileFailsWrite()
    {
        StoreFile file;
        AppSettings &store = AppSettings::instance();
        // A good write comes first, so that the file exists and holds a value the failed write
        // must leave alone.
        QVERIFY(store.setValue(WindowsLastPlotEcu, QStringLiteral("D50M57A0")));
        if (!makeUnwritable(file.path()))
            QSKIP("cannot make the file unwritable for this user on this file system");
        // Has to be announced before the write. QtTest then swallows the warning, and fails the
        // test if it never comes.
        QTest::ignoreMessage(
            QtWarningMsg, failedWrite(QStringLiteral("windows/lastPlotEcu"), "AccessError"));
        // The outcomes are kept in locals and checked only after makeWritable. A failed check
        // returns from the test at once, and would leave behind a locked file that cannot be
        // removed.
        const bool written = store.setValue(WindowsLastPlotEcu, QStringLiteral("MS430DS0"));
        const QString after = store.value(WindowsLastPlotEcu).toString();
        makeWritable(file.path());
        QVERIFY(!written);
        // The read made in between must not have reset the status; only the next write does.
        QCOMPARE(store.lastWriteStatus(), QSettings::AccessError);
        QCOMPARE(after, QStringLiteral("D50M57A0"));

        // The next good write clears the status.
        QVERIFY(store.setValue(WindowsLastPlotEcu, QStringLiteral("MS430DS0")));
        QCOMPARE(store.lastWriteStatus(), QSettings::NoError);
    }

    // A file that cannot exist (its folder is a regular file) fails for every user.
    void unreachableFileFailsWrite()
    {
        TestFolder folder;
        // Because "notafolder" is a regular file, no path below it can be opened, not even by
        // root, so this test needs no permission bits and no skip.
        QVERIFY(folder.write(QStringLiteral("notafolder"), "x"));
        AppSettings::setFilePathForTesting(folder.filePath(QStringLiteral("notafolder/morva.ini")));
        AppSettings &store = AppSettings::instance();
        QTest::ignoreMessage(
            QtWarningMsg, failedWrite(QStringLiteral("ui/fontSize"), "AccessError"));
        const bool written = store.setValue(UiFontSize, 12);
        const int after = store.value(UiFontSize).toInt();
        // No StoreFile is used here, so the path is reset by hand, ahead of the checks that may
        // return early.
        AppSettings::setFilePathForTesting(QString());
        QVERIFY(!written);
        QCOMPARE(after, UiFontSize.defaultValue);
    }

    void malformedFileReadsDefaults()
    {
        StoreFile file;
        // The length of 15 counts the leading zero byte and leaves out the terminator; without it
        // the content would end before its first byte.
        QVERIFY(file.folder().write(
            QStringLiteral("morva.ini"), QByteArray("\x00\xff\xfe garbage [[[", 15)));
        QCOMPARE(AppSettings::instance().value(McpHttpPort).toUInt(), 13721u);
    }

    // Two threads write through the same store to different groups of one file. A write that saved
    // the file from a stale copy would drop keys of the other group, which the final loop would
    // show as missing.
    void concurrentWritersBothLand()
    {
        StoreFile file;
        constexpr int writes = 40;
        // The group is captured by value because the thread runs after this call has returned and
        // its argument is gone. QThread::create gives back a thread that is not started and
        // belongs to the caller, hence the unique_ptrs.
        auto writer = [](const QString &group) {
            return QThread::create([group] {
                for (int i = 0; i < writes; ++i)
                    AppSettings::instance().setValue(group, QStringLiteral("key%1").arg(i), i);
            });
        };
        std::unique_ptr<QThread> a(writer(QStringLiteral("groupA")));
        std::unique_ptr<QThread> b(writer(QStringLiteral("groupB")));
        a->start();
        b->start();
        // The bounded wait turns a deadlock between the writers into a failed check.
        QVERIFY(a->wait(morvatest::waitBound(30000)));
        QVERIFY(b->wait(morvatest::waitBound(30000)));
        // A separate QSettings reads the file itself, so the result does not rest on what the
        // store reports. An absent key reads as 0, which fails for every i from 1 up.
        QSettings check(file.path(), QSettings::IniFormat);
        for (int i = 0; i < writes; ++i) {
            QCOMPARE(check.value(QStringLiteral("groupA/key%1").arg(i)).toInt(), i);
            QCOMPARE(check.value(QStringLiteral("groupB/key%1").arg(i)).toInt(), i);
        }
    }

    // A file as a user has it (written by this or an older version, or by hand), read through the
    // typed rows: absent, of the wrong type or out of range reads as the row's default.
    void typedRead_data()
    {
        QTest::addColumn<QString>("row");
        // The line in group "typed" as the file holds it; empty: the key is absent.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QVariant>("expected");

        // The variant takes the type of the literal passed, and typedRead compares types, so port
        // rows need the u suffix and the big row its qint64.
        const auto add
            = [](const char *name, const char *row, const char *line, QVariant expected) {
                  QTest::newRow(name) << QString::fromLatin1(row) << QByteArray(line) << expected;
              };
        add("int absent", "count", "", 5);
        add("int valid", "count", "count=3", 3);
        add("int at lower bound", "count", "count=1", 1);
        add("int at upper bound", "count", "count=10", 10);
        // A value out of range is replaced by the default, not moved to the nearest bound: 0 reads
        // as 5, not 1.
        add("int below range", "count", "count=0", 5);
        add("int above range", "count", "count=11", 5);
        add("int not a number", "count", "count=abc", 5);
        // A fraction is not rounded, so 2.5 gives the default 5, not 2 or 3.
        add("int with a fraction", "count", "count=2.5", 5);
        add("int empty", "count", "count=", 5);
        // QSettings splits an unquoted value at commas, so the store gets a list here and must not
        // take its first entry.
        add("int as a list", "count", "count=3, 4", 5);
        add("unbounded negative", "free", "free=-3", -3);
        add("int beyond 32 bits", "free", "free=99999999999", 7);
        add("unsigned valid", "port", "port=65535", 65535u);
        // Must not wrap round to 4294967295; a negative number is simply not a valid unsigned
        // value.
        add("unsigned negative", "port", "port=-1", 80u);
        add("unsigned below range", "port", "port=0", 80u);
        add("64-bit valid", "big", "big=5000000000", qint64(5000000000));
        add("bool absent", "flag", "", true);
        add("bool false", "flag", "flag=false", false);
        add("bool true", "flag", "flag=true", true);
        add("bool any case", "flag", "flag=FALSE", false);
        add("bool as 0", "flag", "flag=0", false);
        add("bool as 1", "flag", "flag=1", true);
        add("bool not a bool", "flag", "flag=no", true);
        add("real valid", "ratio", "ratio=20.5", 20.5);
        add("real below range", "ratio", "ratio=4.9", 14.7);
        // The quotes keep the text in one piece, so this tests the number parsing and not the
        // splitting at commas.
        add("real with a decimal comma", "ratio", "ratio=\"14,5\"", 14.7);
        // Larger than the greatest double, about 1.8e308, so it cannot be held as a finite number.
        add("real infinite", "ratio", "ratio=1e400", 14.7);
        add("text absent", "name", "", QStringLiteral("fallback"));
        add("text valid", "name", "name=hello", QStringLiteral("hello"));
        add("text empty", "name", "name=", QString());
        add("text a number", "name", "name=12", QStringLiteral("12"));
        add("text quoted with a comma", "name", "name=\"a, b\"", QStringLiteral("a, b"));
        // Written by hand, unquoted: Qt splits it at the comma.
        add("text unquoted with commas", "name", "name=a,b, c", QStringLiteral("a, b, c"));
    }

    void typedRead()
    {
        QFETCH(QString, row);
        QFETCH(QByteArray, line);
        QFETCH(QVariant, expected);
        StoreFile file;
        // For the rows with an empty line the file still has its section, so what is tested is an
        // absent key, not an absent file.
        QVERIFY(file.folder().write(QStringLiteral("morva.ini"), "[typed]\n" + line + "\n"));
        const QVariant read = readTyped(row);
        QCOMPARE(read.metaType(), expected.metaType());
        QCOMPARE(read, expected);
    }

    // What set writes reads back the same and is stored as the untyped writes stored it, so that
    // files stay as they were.
    void typedWriteKeepsFileForm()
    {
        StoreFile file;
        AppSettings &store = AppSettings::instance();
        // Each value differs from its row's default, so the reads below cannot pass by falling
        // back.
        QVERIFY(store.set(TypedFlag, false));
        QVERIFY(store.set(TypedCount, 9));
        QVERIFY(store.set(TypedRatio, 20.5));
        QVERIFY(store.set(TypedName, QStringLiteral("a, b")));
        QCOMPARE(store.get(TypedFlag), false);
        QCOMPARE(store.get(TypedCount), 9);
        QCOMPARE(store.get(TypedRatio), 20.5);
        QCOMPARE(store.get(TypedName), QStringLiteral("a, b"));
        QFile ini(file.path());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        // The last entry shows why quoting matters: without it the comma would split the text when
        // it is read. 20.5 is exact in binary, so its text form has no rounding digits.
        for (const char *expected : {"flag=false", "count=9", "ratio=20.5", "name=\"a, b\""})
            QVERIFY2(text.contains(expected), text.constData());
    }
};

// Creates a QCoreApplication without any GUI, which applicationDirPath in the first test relies
// on.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
