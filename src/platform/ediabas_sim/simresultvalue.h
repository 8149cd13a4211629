#pragma once
// One result of a simulated job: name, EDIABAS format code and value, with the conversions the
// result getters need (default text form, typed reads with range checks). Plain value.

#include <QByteArray>

namespace ediabassim {

class SimResultValue
{
public:
    enum Format {
        Char = 0,
        Byte = 1,
        Integer = 2,
        Word = 3,
        Long = 4,
        DWord = 5,
        Text = 6,
        Binary = 7,
        Real = 8
    };

    SimResultValue() = default;
    static SimResultValue number(const QByteArray &name, int format, double value);
    static SimResultValue text(const QByteArray &name, const QByteArray &utf8);
    static SimResultValue binary(const QByteArray &name, const QByteArray &bytes);

    // The format code a declared type ("real", "unsigned int", "string", ...) stands for.
    static int formatForType(const QByteArray &type);

    const QByteArray &name() const { return m_name; }
    int format() const { return m_format; }
    bool isNumeric() const { return m_format != Text && m_format != Binary; }
    double numericValue() const { return m_number; }
    const QByteArray &bytes() const { return m_bytes; }

    // The value as text. An empty format gives the default form; otherwise one printf conversion
    // (%d, %x, %f, %s ...) is applied. False for a format string we cannot apply.
    bool toText(const QByteArray &format, QByteArray *out) const;
    // The value as a number of the given format's range; false when it is not a number or does
    // not fit.
    bool toNumber(int format, double *out) const;

private:
    QByteArray m_name;
    int m_format = Text;
    double m_number = 0.0;
    QByteArray m_bytes; // text (UTF-8) or binary bytes
};

} // namespace ediabassim
