#include "core/cjobresult.h"

double CJobResult::toDouble() const
{
    switch (format) {
    case FormatChar:
        return static_cast<double>(charValue);
    case FormatByte:
        return static_cast<double>(byteValue);
    case FormatInteger:
        return static_cast<double>(intValue);
    case FormatWord:
        return static_cast<double>(wordValue);
    case FormatLong:
        return static_cast<double>(longValue);
    case FormatDword:
        return static_cast<double>(dwordValue);
    case FormatText:
        return 0.0;
    case FormatBinary:
        // The first hex digit's code, taken as a signed Latin-1 byte like the EDIABAS text API
        // hands it out.
        if (text.isEmpty())
            return 0.0;
        return static_cast<double>(static_cast<int8_t>(text.at(0).toLatin1()));
    case FormatReal:
        return realValue;
    default:
        return 0.0;
    }
}

const char *CJobResult::typeTextForFormat(int32_t format)
{
    switch (format) {
    case FormatChar:
        return "char";
    case FormatByte:
        return "byte";
    case FormatInteger:
        return "integer";
    case FormatWord:
        return "word";
    case FormatLong:
        return "long";
    case FormatDword:
        return "dword";
    case FormatText:
        return "text";
    case FormatBinary:
        return "binary";
    case FormatReal:
        return "real";
    default:
        return "";
    }
}
