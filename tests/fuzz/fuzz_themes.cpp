// Colour theme files (JSON of named colours), as the theme list and the theme dialog read them.

#include "fuzzsupport.h"
#include "shell/ui/qt_themes.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qt_themes;
    ThemeError error = ThemeError::None;
    if (const std::optional<Theme> theme = themeFromJson(fuzz::bytes(data, size), &error))
        theme->isDark();
    return 0;
}
