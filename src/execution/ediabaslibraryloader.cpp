#include "execution/ediabaslibraryloader.h"

#include "core/morvalog.h"
#include "platform/dynamiclibrary.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>
#include <vector>

namespace {
// The loaded modules stay for the life of the process (never unloaded, not even at its end, when
// other code may still call into them), held where a leak checker sees them.
void keepForTheProcess(platform::DynamicLibrary *library)
{
    static std::mutex lock;
    static auto *const kept = new std::vector<platform::DynamicLibrary *>;
    const std::lock_guard<std::mutex> guard(lock);
    kept->push_back(library);
}
} // namespace

EdiabasLibraryLoader::Result EdiabasLibraryLoader::loadAtStartup(const QString &appDir)
{
    const QString fileName = platform::DynamicLibrary::ediabasApiFileName();
    const QDir exeDir(appDir);
    const QString libDir = exeDir.filePath(QStringLiteral("ediabaslib"));
    Result result;
    result.subPath = QDir::toNativeSeparators(QDir(libDir).filePath(fileName));
    result.topPath = QDir::toNativeSeparators(exeDir.filePath(fileName));
    MLOG_DEBUG("ediabas", QStringLiteral("exeDir: ") + QDir::toNativeSeparators(exeDir.path()));
    MLOG_DEBUG("ediabas", QStringLiteral("libDir: ") + QDir::toNativeSeparators(libDir));
    MLOG_DEBUG("ediabas", QStringLiteral("subPath: ") + result.subPath);
    MLOG_DEBUG("ediabas", QStringLiteral("topPath: ") + result.topPath);

    if (QFileInfo(result.subPath).isFile()) {
        result.path = result.subPath;
        result.fromSubfolder = true;
        MLOG_INFO("ediabas", QStringLiteral("using canonical subfolder: ") + result.path);
    } else if (QFileInfo(result.topPath).isFile()) {
        result.path = result.topPath;
        MLOG_WARN("ediabas",
            QStringLiteral("EdiabasLib subfolder missing; falling back to top-level: ")
                + result.path);
    } else {
        MLOG_ERROR("ediabas",
            "EdiabasLib not found at subPath or topPath; will fall back to the library search "
            "path");
        result.errorText
            = QStringLiteral("%1 not found in %2 or %3").arg(fileName, libDir, exeDir.path());
        return result;
    }
    result.found = true;

    // Kept for the life of the process: the client binds to this module by name.
    auto *library = new platform::DynamicLibrary;
    result.loaded = library->load(result.path, &result.errorText);
    if (result.loaded) {
        keepForTheProcess(library);
        MLOG_INFO("ediabas",
            QStringLiteral("%3(%1) -> OK, handle=%2")
                .arg(result.path, QString::asprintf("%p", library->handle()),
                    platform::DynamicLibrary::loadCallName()));
    } else {
        MLOG_ERROR("ediabas",
            QStringLiteral("%3(%1) -> FAILED: %2")
                .arg(result.path, result.errorText, platform::DynamicLibrary::loadCallName()));
        delete library;
    }
    return result;
}
