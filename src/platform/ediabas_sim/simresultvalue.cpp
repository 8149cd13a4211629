/*
 * Builds result values and converts them to text or to numbers of a wanted format. Numbers are
 * fitted to their format's range once, when the value is made, whereas reading them back as
 * another format checks the range again and refuses what does not fit. Both sides share one range
 * table, and formatting goes through the same numeric conversion, so text that holds a number can
 * be used with numeric conversions too.
 */
#include "platform/ediabas_sim/simresultvalue.h"

#include "platform/checkedformat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ediabassim {

namespace {

// Returns false for text, binary and unknown codes and leaves the bounds untouched; callers use
// this to tell numeric formats from the rest.
bool rangeOf(int format, double *low, double *high)
{
    switch (format) {
    case SimResultValue::Char:
        *low = -128;
        *high = 127;
        return true;
    case SimResultValue::Byte:
        *low = 0;
        *high = 255;
        return true;
    case SimResultValue::Integer:
        *low = -32768;
        *high = 32767;
        return true;
    case SimResultValue::Word:
        *low = 0;
        *high = 65535;
        return true;
    case SimResultValue::Long:
        *low = -2147483648.0;
        *high = 2147483647.0;
        return true;
    case SimResultValue::DWord:
        *low = 0;
        *high = 4294967295.0;
        return true;
    // The lower bound is the negated maximum, because the type's min() is its smallest positive
    // value.
    case SimResultValue::Real:
        *low = -std::numeric_limits<double>::max();
        *high = std::numeric_limits<double>::max();
        return true;
    default:
        return false;
    }
}

// Accepts decimal and 0x-hexadecimal numbers, nothing else around them but blanks.
bool parseNumber(const QByteArray &text, double *out)
{
    const QByteArray t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    // "0x1F" gives 31. A sign before the prefix is not accepted, and neither are more than 64
    // bits.
    if (t.startsWith("0x") || t.startsWith("0X")) {
        const qulonglong v = t.mid(2).toULongLong(&ok, 16);
        *out = double(v);
        return ok;
    }
    *out = t.toDouble(&ok);
    // The conversion also accepts words such as "inf" and "nan", which are refused here.
    return ok && std::isfinite(*out);
}

} // namespace

// Never fails but adjusts the value: for Byte, 300 becomes 255, -4 becomes 0 and 2.5 becomes 3. A
// format without a range stores the value as it is.
SimResultValue SimResultValue::number(const QByteArray &name, int format, double value)
{
    SimResultValue v;
    v.m_name = name;
    v.m_format = format;
    double low = 0, high = 0;
    if (rangeOf(format, &low, &high)) {
        // An integer format has no value for "not a number": such a value reads as 0.
        if (format != Real)
            value = std::isnan(value) ? 0.0 : std::round(value);
        value = std::clamp(value, low, high);
    }
    v.m_number = value;
    return v;
}

SimResultValue SimResultValue::text(const QByteArray &name, const QByteArray &utf8)
{
    SimResultValue v;
    v.m_name = name;
    v.m_format = Text;
    v.m_bytes = utf8;
    return v;
}

SimResultValue SimResultValue::binary(const QByteArray &name, const QByteArray &bytes)
{
    SimResultValue v;
    v.m_name = name;
    v.m_format = Binary;
    v.m_bytes = bytes;
    return v;
}

// Searches for parts of words, so the order of the tests decides; an unknown or empty type counts
// as text.
int SimResultValue::formatForType(const QByteArray &type)
{
    const QByteArray t = type.trimmed().toLower();
    if (t.contains("real") || t.contains("float") || t.contains("double"))
        return Real;
    if (t.contains("string") || t.contains("text"))
        return Text;
    if (t.contains("binary") || t.contains("data"))
        return Binary;
    const bool isUnsigned = t.contains("unsigned");
    if (t.contains("char"))
        return isUnsigned ? Byte : Char;
    if (t.contains("byte"))
        return Byte;
    // Must come before the test for "word", which "dword" contains.
    if (t.contains("dword"))
        return DWord;
    if (t.contains("word"))
        return Word;
    // Must come before the test for "int", or "unsigned long int" would become Word instead of
    // DWord.
    if (t.contains("long"))
        return isUnsigned ? DWord : Long;
    if (t.contains("int"))
        return isUnsigned ? Word : Integer;
    return Text;
}

bool SimResultValue::toText(const QByteArray &format, QByteArray *out) const
{
    if (format.isEmpty()) {
        switch (m_format) {
        case Text:
            *out = m_bytes;
            break;
        case Binary:
            *out = m_bytes.toHex().toUpper();
            break;
        // Twelve significant digits hide binary rounding noise, so 0.1 + 0.2 reads as 0.3.
        case Real:
            *out = QByteArray::number(m_number, 'g', 12);
            break;
        default:
            *out = QByteArray::number(qlonglong(m_number));
            break;
        }
        return true;
    }

    // Exactly one conversion, with at most flags, width and precision before it.
    const qsizetype percent = format.indexOf('%');
    // A second percent sign is refused even as "%%".
    if (percent < 0 || format.indexOf('%', percent + 1) >= 0)
        return false;
    qsizetype i = percent + 1;
    // A star or a length letter is not in this set, so it ends the scan and is then refused as an
    // unknown conversion: neither "%*d" nor "%ld" works.
    while (i < format.size() && QByteArray("-+ #0123456789.").contains(format.at(i)))
        ++i;
    if (i >= format.size())
        return false;
    const char conversion = format.at(i);
    char buffer[1100];
    int written = -1;
    const QByteArray spec = format.left(i + 1);
    const QByteArray tail = format.mid(i + 1);
    if (QByteArray("diouxX").contains(conversion)) {
        double value = 0;
        // An integer conversion of a value no 64-bit integer holds has no answer.
        if (!toNumber(Real, &value) || !(value > -9.2e18 && value < 9.2e18))
            return false;
        // The argument is passed as long long, so the specification has to say so: "%5d" becomes
        // "%5lld". The cast drops the fraction, and 2.7 prints as 2.
        const QByteArray longSpec = spec.left(spec.size() - 1) + "ll" + conversion;
        written = platform::formatInto(
            buffer, sizeof buffer, longSpec.constData(), static_cast<long long>(value));
    } else if (QByteArray("feEgG").contains(conversion)) {
        double value = 0;
        if (!toNumber(Real, &value))
            return false;
        written = platform::formatInto(buffer, sizeof buffer, spec.constData(), value);
    } else if (conversion == 's') {
        // Uses the default form, so "%s" works for numbers and binary values too. The inner call
        // takes the empty-format branch and goes no deeper.
        QByteArray text;
        toText({}, &text);
        written = platform::formatInto(buffer, sizeof buffer, spec.constData(), text.constData());
    } else {
        return false;
    }
    if (written < 0)
        return false;
    *out = QByteArray(buffer, qMin<int>(written, int(sizeof buffer) - 1))
               .prepend(format.left(percent))
        + tail;
    return true;
}

// Leaves *out untouched on failure. Binary values are always refused, and text must hold a number.
bool SimResultValue::toNumber(int format, double *out) const
{
    double value = 0;
    if (isNumeric())
        value = m_number;
    else if (m_format != Text || !parseNumber(m_bytes, &value))
        return false;
    double low = 0, high = 0;
    if (!rangeOf(format, &low, &high))
        return false;
    // Cuts off the fraction before the range test, unlike number(), which rounds: read as Byte,
    // 255.9 gives 255 and 256 is refused.
    if (format != Real)
        value = std::trunc(value);
    // "Not a number" fails both comparisons, so Real needs its own exception to let it through.
    if (!(value >= low && value <= high) && !(format == Real && std::isnan(value)))
        return false;
    *out = value;
    return true;
}

} // namespace ediabassim
