#pragma once
// The process-wide settings store over the INI file "morva.ini" beside the executable. Usable from
// any thread: every operation holds one mutex and reads the file anew, and every write reaches the
// file before it returns.
//
//   const int size = AppSettings::instance().value(SettingsKeys::UiFontSize).toInt();
//   AppSettings::instance().setValue(SettingsKeys::UiFontSize, 11);
//   AppSettings::instance().value(QStringLiteral("ai"), SettingsKeys::aiApiKeyKey(id), QString());
//
// Tests point the store at their own file with AppSettings::setFilePathForTesting().

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// Every group and key the system reads or writes, with its default where it has one. A key of a
// group is stored as "group/key" (services' "websocket/port" as services/websocket/port).
namespace SettingsKeys {

struct Key
{
    const char *group;
    const char *key;
};

inline constexpr char GroupUi[] = "ui";
inline constexpr char GroupWindows[] = "windows";
inline constexpr char GroupServices[] = "services";
inline constexpr char GroupMcp[] = "mcp";
inline constexpr char GroupEdiabas[] = "ediabas";
inline constexpr char GroupSerial[] = "serial";
inline constexpr char GroupCustomJob[] = "customjob";
inline constexpr char GroupLogging[] = "logging";
inline constexpr char GroupGraph[] = "graph";
inline constexpr char GroupPlotWindow[] = "plotwindow";
inline constexpr char GroupChart2D[] = "chart2D";
inline constexpr char Group3DSurface[] = "3dsurface";
inline constexpr char GroupTranslation[] = "translation";
inline constexpr char Group14Point7[] = "14point7";
inline constexpr char GroupExternalSource[] = "external_source";
inline constexpr char GroupScripting[] = "scripting";
inline constexpr char GroupAi[] = "ai";

// ui
inline constexpr Key UiFontFamily{GroupUi, "fontFamily"};
inline constexpr char UiFontFamilyDefault[] = "Segoe UI";
inline constexpr Key UiFontSize{GroupUi, "fontSize"};
inline constexpr int UiFontSizeDefault = 9;
inline constexpr Key UiBaseStyle{GroupUi, "baseStyle"};
inline constexpr char UiBaseStyleDefault[] = "default";
inline constexpr Key UiColorTheme{GroupUi, "colorTheme"}; // empty: the built-in dark palette
inline constexpr char UiColorThemeDefault[] = "";
inline constexpr Key UiMdiAreaThemeBg{GroupUi, "mdiAreaThemeBg"};
inline constexpr bool UiMdiAreaThemeBgDefault = false;

// ediabas
inline constexpr Key EdiabasImplementation{GroupEdiabas, "implementation"};
inline constexpr char EdiabasImplementationDefault[] = "ediabaslib";
inline constexpr char EdiabasImplementationEdiabasLib[] = "ediabaslib";
inline constexpr char EdiabasImplementationBmw[] = "bmw";
inline constexpr Key EdiabasDetectedPath{GroupEdiabas, "detectedPath"};
inline constexpr char EdiabasDetectedPathDefault[] = "";
inline constexpr Key EdiabasPauseAfterJob{GroupEdiabas, "pause_after_job"};
inline constexpr unsigned EdiabasPauseAfterJobDefault = 0;
// How long a simulated run takes, ms: about what a real ECU needs to answer one job.
inline constexpr Key EdiabasSimulatedRunTime{GroupEdiabas, "simulated_run_ms"};
inline constexpr unsigned EdiabasSimulatedRunTimeDefault = 30;

// serial (the *FirstRun values are written by AppSettings::applySerialFirstRunDefaults)
inline constexpr Key SerialPort{GroupSerial, "port"};
inline constexpr char SerialPortDefault[] = "";
inline constexpr Key SerialPauseBefore{GroupSerial, "pause_before"};
inline constexpr unsigned SerialPauseBeforeDefault = 0;
inline constexpr unsigned SerialPauseBeforeFirstRun = 0;
inline constexpr Key SerialPauseRead{GroupSerial, "pause_read"};
inline constexpr unsigned SerialPauseReadDefault = 0;
inline constexpr unsigned SerialPauseReadFirstRun = 0;
inline constexpr Key SerialPauseAfter{GroupSerial, "pause_after"};
inline constexpr unsigned SerialPauseAfterDefault = 0;
inline constexpr unsigned SerialPauseAfterFirstRun = 20;
inline constexpr Key SerialSyncWrite{GroupSerial, "syncwrite"}; // boolean read with an integer default
inline constexpr int SerialSyncWriteDefault = 0;
inline constexpr int SerialSyncWriteFirstRun = 1;
inline constexpr Key SerialWaitBusy{GroupSerial, "waitbusy"}; // boolean read with an integer default
inline constexpr int SerialWaitBusyDefault = 0;
inline constexpr Key SerialAutodetectDone{GroupSerial, "autodetect_done"};
inline constexpr bool SerialAutodetectDoneDefault = false;

// customjob
inline constexpr Key CustomJobClearMwBlock{GroupCustomJob, "clear_mw_block"};
inline constexpr unsigned CustomJobClearMwBlockDefault = 1;

// services
inline constexpr Key ServicesWebsocketEnabled{GroupServices, "websocket/enabled"};
inline constexpr bool ServicesWebsocketEnabledDefault = true;
inline constexpr Key ServicesWebsocketPort{GroupServices, "websocket/port"};
inline constexpr unsigned ServicesWebsocketPortDefault = 33333;
// The address the WebSocket server listens on: loopback unless the user opens it ("0.0.0.0", "::"
// or one interface's address).
inline constexpr Key ServicesWebsocketBindHost{GroupServices, "websocket/bindHost"};
inline constexpr char ServicesWebsocketBindHostDefault[] = "127.0.0.1";
// Whether WebSocket clients may start any job; otherwise only jobs that only read (JobSafety).
inline constexpr Key ServicesWebsocketAllowAllJobs{GroupServices, "websocket/allowAllJobs"};
inline constexpr bool ServicesWebsocketAllowAllJobsDefault = false;
// The phone-stream relay: its host (empty: phone streaming is off), its TCP port and the port of its
// viewer page. Its shared secret is in the secret store ("relay/secret").
inline constexpr Key ServicesRelayHost{GroupServices, "relay/host"};
inline constexpr char ServicesRelayHostDefault[] = "";
inline constexpr Key ServicesRelayPort{GroupServices, "relay/port"};
inline constexpr unsigned ServicesRelayPortDefault = 5002;
inline constexpr Key ServicesRelayViewerPort{GroupServices, "relay/viewerPort"};
inline constexpr unsigned ServicesRelayViewerPortDefault = 7593;
inline constexpr Key ServicesDatabaseEnabled{GroupServices, "database/enabled"};
inline constexpr bool ServicesDatabaseEnabledDefault = true;
inline constexpr Key ServicesRunnerAutostart{GroupServices, "runner/autostart"};
inline constexpr bool ServicesRunnerAutostartDefault = true;
// Further job names that only read (JobSafety), separated by commas, semicolons or blanks.
inline constexpr Key ServicesReadOnlyJobs{GroupServices, "readOnlyJobs"};
inline constexpr char ServicesReadOnlyJobsDefault[] = "";
// Written by the scripting configuration operation, read by nobody; no defaults.
inline constexpr Key ServicesLoggingEnabled{GroupServices, "logging/enabled"};
inline constexpr Key ServicesLoggingFormat{GroupServices, "logging/format"};
inline constexpr Key ServicesLoggingFields{GroupServices, "logging/fields"};
inline constexpr Key ServicesSamplingRateMs{GroupServices, "samplingRateMs"};

// mcp
inline constexpr Key McpEnabled{GroupMcp, "enabled"};
inline constexpr bool McpEnabledDefault = false;
inline constexpr Key McpBindHost{GroupMcp, "bindHost"};
inline constexpr char McpBindHostDefault[] = "127.0.0.1";
inline constexpr Key McpHttpPort{GroupMcp, "httpPort"};
inline constexpr unsigned McpHttpPortDefault = 13721;
// Kept in the secret store; a value still found here is moved there (SecretMigration).
inline constexpr Key McpBearerToken{GroupMcp, "bearerToken"};
inline constexpr char McpBearerTokenDefault[] = "";
inline constexpr Key McpEndpointPath{GroupMcp, "endpointPath"};
inline constexpr char McpEndpointPathDefault[] = "/mcp";
// Whether MCP clients are offered the script tool (a script can do anything the program can).
inline constexpr Key McpAllowScripts{GroupMcp, "allowScripts"};
inline constexpr bool McpAllowScriptsDefault = false;
// Whether MCP clients may run any job; otherwise only jobs that only read (JobSafety).
inline constexpr Key McpAllowAllJobs{GroupMcp, "allowAllJobs"};
inline constexpr bool McpAllowAllJobsDefault = false;

// windows (geometry, windowState, MDIgeometry, lastPlotGeom and lastJob have no default)
inline constexpr Key WindowsGeometry{GroupWindows, "geometry"};           // byte array
inline constexpr Key WindowsWindowState{GroupWindows, "windowState"};     // byte array
inline constexpr Key WindowsMdiGeometry{GroupWindows, "MDIgeometry"};     // byte array, never read
inline constexpr Key WindowsLastPlotEcu{GroupWindows, "lastPlotEcu"};
inline constexpr char WindowsLastPlotEcuDefault[] = "";
inline constexpr Key WindowsLastPlotJob{GroupWindows, "lastPlotJob"};
inline constexpr char WindowsLastPlotJobDefault[] = "";
inline constexpr Key WindowsLastPlotGeom{GroupWindows, "lastPlotGeom"}; // rectangle
inline constexpr Key WindowsLastJob{GroupWindows, "lastJob"};           // "CJob" variant
// The ECU selected in the job browser at the last close; the browser selects it again.
inline constexpr Key WindowsLastEcu{GroupWindows, "lastEcu"};

// graph, plotwindow, 3dsurface, chart2D
inline constexpr Key GraphFps{GroupGraph, "FPS"}; // integer rate, or the text below; no default
inline constexpr char GraphFpsRealtime[] = "realtime";
inline constexpr Key GraphThreads{GroupGraph, "threads"};
inline constexpr bool GraphThreadsDefault = false;
inline constexpr Key PlotWindowTranslate{GroupPlotWindow, "translate"};
inline constexpr bool PlotWindowTranslateDefault = false;
// Points each strip of a line strip window keeps; beyond it the oldest are dropped (0: no limit).
inline constexpr Key PlotWindowLineStripMaxPoints{GroupPlotWindow, "lineStripMaxPoints"};
inline constexpr int PlotWindowLineStripMaxPointsDefault = 1000000;
// Points each line of a unified line plot keeps; beyond it the oldest are dropped (0: no limit).
inline constexpr Key PlotWindowUnifiedMaxPoints{GroupPlotWindow, "unifiedMaxPoints"};
inline constexpr int PlotWindowUnifiedMaxPointsDefault = 1000000;
inline constexpr Key Surface3DGridResolution{Group3DSurface, "gridResolution"};
inline constexpr int Surface3DGridResolutionDefault = 48;
inline constexpr Key Chart2DLastXResult{GroupChart2D, "lastXresult"};
inline constexpr Key Chart2DLastYResult{GroupChart2D, "lastYresult"};
inline constexpr Key Chart2DLastZResult{GroupChart2D, "lastZresult"};
inline constexpr char Chart2DLastResultDefault[] = "";

// translation
inline constexpr Key TranslationLocale{GroupTranslation, "locale"};
inline constexpr char TranslationLocaleDefault[] = "en_EN";
inline constexpr Key TranslationQtBinDir{GroupTranslation, "qtBinDir"};
inline constexpr char TranslationQtBinDirDefault[] = "C:/tools/Qt/6.10.0/msvc2022_64/bin";

// external_source (stored as text; the default is the integer 1 read as text)
inline constexpr Key ExternalSourceDevice{GroupExternalSource, "device"};
inline constexpr Key ExternalSourceBaud{GroupExternalSource, "baud"};
inline constexpr Key ExternalSourceComport{GroupExternalSource, "comport"};
inline constexpr char ExternalSourceDefault[] = "1";
// The device file of the LM-2 USB connection (its character device, or a pseudo-terminal a
// recorded stream is played into); empty: none set, the USB source reports that it cannot open.
inline constexpr Key ExternalSourceLm2UsbDevice{GroupExternalSource, "lm2_usb_device"};
inline constexpr char ExternalSourceLm2UsbDeviceDefault[] = "";

// 14point7
inline constexpr Key Point7PauseInit{Group14Point7, "pause_init"};
inline constexpr int Point7PauseInitDefault = 100;
inline constexpr Key Point7PauseData{Group14Point7, "pause_data"};
inline constexpr int Point7PauseDataDefault = 40;
inline constexpr Key Point7ReadTimeout{Group14Point7, "read_timeout"};
inline constexpr int Point7ReadTimeoutDefault = 40;
inline constexpr Key Point7Lambda2Afr{Group14Point7, "lambda2afr"};
inline constexpr double Point7Lambda2AfrDefault = 14.7;

// scripting
inline constexpr Key ScriptingReplHistory{GroupScripting, "replHistory"};
inline constexpr char ScriptingReplHistoryDefault[] = "";
// The one folder scripts write files into and script files are run from; empty or absent: the
// folder "scripts" in the log folder (logging/logfilepath).
inline constexpr Key ScriptingOutputFolder{GroupScripting, "outputFolder"};
// How long the scripting service waits for a script it runs before stopping it.
inline constexpr Key ScriptingRunScriptTimeoutMs{GroupScripting, "runScriptTimeoutMs"};
inline constexpr int ScriptingRunScriptTimeoutMsDefault = 30000;

// ai (the per-provider keys are built by aiApiKeyKey and aiLastModelKey; both default to empty)
inline constexpr Key AiProvider{GroupAi, "provider"};
inline constexpr char AiProviderDefault[] = "ollama";
inline constexpr Key AiSystemPromptFile{GroupAi, "systemPromptFile"};
inline constexpr char AiSystemPromptFileDefault[] = "config/ai_system_prompt.txt";
inline constexpr char AiSystemPromptFileCustom[] = "config/ai_system_prompt_custom.txt";
inline constexpr Key AiMaxToolCalls{GroupAi, "maxToolCalls"};
inline constexpr int AiMaxToolCallsDefault = 4;
// How long an Ollama chat request may receive nothing before it fails, in seconds (0: no limit).
// A local model on a CPU can take minutes before its first byte.
inline constexpr Key AiOllamaTimeoutSeconds{GroupAi, "ollamaTimeoutSeconds"};
inline constexpr int AiOllamaTimeoutSecondsDefault = 600;
// Where the Claude client sends its requests ("/v1/messages" follows); a bare host name means
// https.
inline constexpr Key AiClaudeBaseUrl{GroupAi, "claudeBaseUrl"};
inline constexpr char AiClaudeBaseUrlDefault[] = "https://api.anthropic.com";
// providerId + "ApiKey", for example "claudeApiKey". The keys themselves are kept in the secret
// store; a value still found here is moved there (SecretMigration).
QString aiApiKeyKey(const QString &providerId);
// "last_<providerId>_model".
QString aiLastModelKey(const QString &providerId);

// updates, about, crashupload: the update check's version document (empty: no update server, the
// check says so), the About dialog's donation page (empty hides the donation frame) and the crash-dump upload, which sends nothing until the
// user has given consent and only to an https endpoint.
inline constexpr char GroupUpdates[] = "updates";
inline constexpr char GroupAbout[] = "about";
inline constexpr char GroupCrashUpload[] = "crashupload";
inline constexpr Key UpdatesVersionUrl{GroupUpdates, "versionUrl"};
inline constexpr char UpdatesVersionUrlDefault[] = "";
inline constexpr Key AboutDonationUrl{GroupAbout, "donationUrl"};
inline constexpr char AboutDonationUrlDefault[] = "";
inline constexpr Key CrashUploadConsent{GroupCrashUpload, "consent"};
inline constexpr bool CrashUploadConsentDefault = false;
inline constexpr Key CrashUploadEndpoint{GroupCrashUpload, "endpoint"};
inline constexpr char CrashUploadEndpointDefault[] = "";
inline constexpr Key CrashUploadKey{GroupCrashUpload, "uploadKey"};
inline constexpr char CrashUploadKeyDefault[] = "";
inline constexpr Key CrashUploadSendHostname{GroupCrashUpload, "sendHostname"};
inline constexpr bool CrashUploadSendHostnameDefault = false;

// logging (read and written by the data loggers' settings record with its own QSettings on path())
inline constexpr Key LoggingTimeFormat{GroupLogging, "timeformat"};
inline constexpr int LoggingTimeFormatDefault = 1;
inline constexpr Key LoggingCsvSeparator{GroupLogging, "CSVSeparator"};
inline constexpr int LoggingCsvSeparatorDefault = 1;
inline constexpr Key LoggingResultFormat{GroupLogging, "resultFormat"};
inline constexpr int LoggingResultFormatDefault = 0;
inline constexpr Key LoggingLogFilePath{GroupLogging, "logfilepath"}; // default: defaultLogFilePath()
inline constexpr Key LoggingLogFilePrefix{GroupLogging, "logfileprefix"};
inline constexpr char LoggingLogFilePrefixDefault[] = "";
inline constexpr Key LoggingPreset{GroupLogging, "preset"};
inline constexpr char LoggingPresetDefault[] = "";
inline constexpr Key LoggingColUnits{GroupLogging, "colUnits"};
inline constexpr bool LoggingColUnitsDefault = false;
inline constexpr Key LoggingCommaAsDecimalSeparator{GroupLogging, "commaAsDecimalSeparator"};
inline constexpr bool LoggingCommaAsDecimalSeparatorDefault = false;
inline constexpr Key LoggingFillAllColumns{GroupLogging, "fillAllColumns"};
inline constexpr bool LoggingFillAllColumnsDefault = true;
inline constexpr Key LoggingEnableMarkers{GroupLogging, "enableMarkers"};
inline constexpr bool LoggingEnableMarkersDefault = false;
inline constexpr Key LoggingStartImmediately{GroupLogging, "startImmediately"};
inline constexpr bool LoggingStartImmediatelyDefault = false;

// The folder "Morva_Logs" in the user's desktop folder (the home folder when there is none), in
// native separators; created first when createWhenMissing is set.
QString defaultLogFilePath(bool createWhenMissing = false);

// "group/key" as stored in the file.
QString storedKey(const Key &key);

// The default of a key in the table above as a variant of its type; an invalid variant for keys
// without a default (byte arrays, rectangles, the last job, graph/FPS, the scripting-only keys).
QVariant defaultValue(const Key &key);

} // namespace SettingsKeys

class AppSettings
{
public:
    static AppSettings &instance();

    // The stored value, or defaultValue when the key is absent or the file cannot be read.
    QVariant value(const QString &group, const QString &key,
                   const QVariant &defaultValue = QVariant()) const;
    QVariant value(const SettingsKeys::Key &key, const QVariant &defaultValue) const;
    // With the table's default (SettingsKeys::defaultValue).
    QVariant value(const SettingsKeys::Key &key) const;

    // Stores the value and writes the file before returning. A failed write prints the warning
    // "AppSettings: write FAILED for <key> to <path> status= AccessError|FormatError" and returns
    // false; callers that don't care may ignore the result.
    bool setValue(const QString &group, const QString &key, const QVariant &value);
    bool setValue(const SettingsKeys::Key &key, const QVariant &value);

    bool contains(const QString &group, const QString &key) const;
    bool contains(const SettingsKeys::Key &key) const;

    // Removes the key from the file before returning; false when the file cannot be written.
    bool remove(const QString &group, const QString &key);
    // The keys stored directly in group (not those of its subgroups).
    QStringList childKeys(const QString &group) const;

    QString path() const;

    // The store's lock, for code that opens the file itself (the logging settings record) and
    // must not interleave with the store. Not recursive: call path() before taking it.
    QMutex &fileMutex() const { return m_mutex; }

    // Writes pending changes; false when the file cannot be read or written.
    bool sync();

    // Status of the most recent setValue (QSettings::NoError before the first one).
    QSettings::Status lastWriteStatus() const;

    // First start: when serial/port is absent, writes the platform's first-run port
    // (platform::SerialPorts::firstRunPort; "COM1" on Windows), pause_before 0, pause_read 0,
    // pause_after 20 and syncwrite 1. Returns serial/port as it then reads.
    QString applySerialFirstRunDefaults();

    // Points the process-wide store at another file (tests: one file in a temporary folder each);
    // an empty path restores "morva.ini" in the application folder.
    static void setFilePathForTesting(const QString &filePath);

    AppSettings(const AppSettings &) = delete;
    AppSettings &operator=(const AppSettings &) = delete;

private:
    AppSettings();
    static QString defaultFilePath();
    bool setValueLocked(const QString &storedKey, const QVariant &value);

    mutable QMutex m_mutex;
    QString m_path;
    QSettings::Status m_lastWriteStatus = QSettings::NoError;
};
