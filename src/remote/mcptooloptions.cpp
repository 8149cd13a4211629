/*
 * Copies the permissions from the settings store into a fresh value; service is not set here, so
 * it keeps its null default.
 */
#include "remote/mcptooloptions.h"

#include "core/appsettings.h"

McpToolOptions McpToolOptions::fromSettings()
{
    AppSettings &settings = AppSettings::instance();
    McpToolOptions options;
    options.allowScripts = settings.value(SettingsKeys::McpAllowScripts).toBool();
    options.allowAllJobs = settings.value(SettingsKeys::McpAllowAllJobs).toBool();
    options.jobSafety = JobSafety::fromSettings();
    return options;
}
