#pragma once
// The arguments of one Job Tool run: which argument field walks in hexadecimal steps, by how
// much, how many iterations, and the argument text of each iteration. Plain value built from the
// form's texts; no Qt Widgets, so the arithmetic tests without a window.

#include <QString>
#include <QStringList>

class JobToolIterations
{
public:
    struct Input
    {
        QStringList argumentTexts; // the texts of arg1 .. arg4
        QString amountField; // "arg1" .. "arg4": its text is the step (decimal)
        QString targetField; // "arg1" .. "arg4": its text is the start value (hexadecimal)
        QString countText; // iterations count (decimal)
        QString totalText; // total data length (decimal)
        bool totalMode = true;
    };

    // Reads the input. False with a message when the run cannot be made: in total mode a step
    // that is not a positive number (nothing to divide the total by), or more iterations than can
    // be counted. Count mode takes any step; a negative one walks the value down.
    bool prepare(const Input &input, QString *error);

    // Index of the last iteration; negative when nothing is sent.
    qint64 lastIndex() const { return m_lastIndex; }
    int step() const { return m_step; }
    quint32 remainder() const { return m_remainder; }
    int width() const { return m_width; }
    quint64 startValue() const { return m_startValue; }
    int argumentCount() const { return m_argumentCount; }

    // "0x" and the value in upper-case hexadecimal, zero-padded to width, never cut.
    QString valueText(quint64 value) const;
    // The argument sent with iteration index: "arg1" .. "argN" joined with ";".
    QString argument(qint64 index) const;

private:
    QString fieldText(const QString &field) const;

    Input m_input;
    qint64 m_lastIndex = -1;
    int m_step = 0;
    quint32 m_remainder = 0;
    int m_width = 0;
    quint64 m_startValue = 0;
    int m_argumentCount = 0;
};
