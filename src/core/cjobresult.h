#pragma once
// One named result of a diagnostic job: its names, EDIABAS format, one value slot per format and
// the value as text. A plain value; copies travel freely between threads.

#include <QMetaType>
#include <QString>
#include <cstdint>
#include <string>

class CJobResult
{
public:
    // EDIABAS result format codes as stored in `format`.
    enum Format : int32_t {
        FormatChar = 0,
        FormatByte = 1,
        FormatInteger = 2,
        FormatWord = 3,
        FormatLong = 4,
        FormatDword = 5,
        FormatText = 6,
        FormatBinary = 7,
        FormatReal = 8,
    };

    CJobResult() = default;
    CJobResult(const CJobResult &other) = default;
    CJobResult(CJobResult &&other) noexcept = default;
    CJobResult &operator=(const CJobResult &other) = default;
    CJobResult &operator=(CJobResult &&other) noexcept = default;
    ~CJobResult() = default;

    // Numeric view of the value slot selected by `format`; text results and unknown formats
    // read as 0.0, binary results as the code of the first hex character.
    double toDouble() const;

    // The type text the runner stores for a format code ("char" ... "real"); empty for unknown codes.
    static const char *typeTextForFormat(int32_t format);

    std::string name; // UTF-8
    std::string displayName; // UTF-8
    std::string comment; // UTF-8
    std::string typeText; // UTF-8
    int32_t format = 0;
    int16_t intValue = 0;
    int32_t longValue = 0;
    double realValue = 0.0;
    uint8_t byteValue = 0;
    uint16_t wordValue = 0;
    int8_t charValue = 0;
    uint32_t dwordValue = 0;
    QString text;
    std::string unit; // UTF-8
    // The stoichiometric air/fuel ratio of the fuel a mixture reading (lambda or AFR) was measured
    // for, when its device says (an Innovate device sends its own with every reading); 0 when it
    // does not, and the user's fuel ratio converts it.
    double stoichRatio = 0.0;
};

Q_DECLARE_METATYPE(CJobResult)
