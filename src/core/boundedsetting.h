#pragma once
// Numeric settings read within a working range: a value that is not a number reads as the key's
// default, one outside the range as the nearer bound. Either is logged (WARN on "settings", naming
// the key, the stored text and the value used) once per key and stored text, so a device that
// reconnects again and again does not repeat it. Any thread.

#include "core/appsettings.h"

namespace BoundedSetting {

int readInt(const AppSettings &store, const SettingsKeys::Key &key, int minimum, int maximum);
double readReal(
    const AppSettings &store, const SettingsKeys::Key &key, double minimum, double maximum);

} // namespace BoundedSetting
