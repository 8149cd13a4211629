/*
 * Computes the argument string for each step of a repeated job call, with one field holding a
 * hexadecimal value that advances by a fixed step. prepare() must succeed first: it stores the
 * input and derives the last index, step, start value and digit width that argument() reads.
 */
#include "catalog/jobtooliterations.h"

#include <limits>

bool JobToolIterations::prepare(const Input &input, QString *error)
{
    m_input = input;
    // Padding to four entries keeps the at() calls below in range.
    while (m_input.argumentTexts.size() < 4)
        m_input.argumentTexts.append(QString());

    m_argumentCount = 0;
    for (int i = 0; i < 4; ++i)
        m_argumentCount += m_input.argumentTexts.at(i).isEmpty() ? 0 : 1;

    bool ok = false;
    // The last index is inclusive, so 0, also used for text that is not a number, means one
    // iteration.
    m_lastIndex = input.countText.toInt(&ok, 10);
    if (!ok)
        m_lastIndex = 0;

    m_step = fieldText(input.amountField).toInt(&ok, 10);
    if (!ok)
        m_step = 0;
    // Total mode divides the total by the step. Count mode walks by any step, 0 included (the
    // same value every iteration); only the division needs a positive one.
    if (input.totalMode && m_step <= 0) {
        if (error) {
            *error = QStringLiteral(
                "In total mode the step (field %1, \"%2\") must be a positive decimal number; "
                "nothing was sent.")
                         .arg(input.amountField, fieldText(input.amountField));
        }
        return false;
    }

    QString target = fieldText(input.targetField);
    // The width counts digits without the prefix: "0x00F0" gives 4, so later values keep their
    // leading zeros.
    m_width = int(target.size());
    if (target.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        m_width -= 2;
        target = target.mid(2);
    }
    m_startValue = target.toULongLong(&ok, 16);
    if (!ok)
        m_startValue = 0;

    m_remainder = 0;
    if (input.totalMode) {
        quint32 total = input.totalText.toUInt(&ok, 10);
        if (!ok)
            total = 0;
        const quint32 step = quint32(m_step);
        // A total of 10 with step 4 gives last index 2 and remainder 2: amounts 4, 4, 2.
        m_lastIndex = qint64(total / step);
        m_remainder = total % step;
    }
    // Equality is refused too, so that the count, one more than the index, still fits an int.
    if (m_lastIndex >= std::numeric_limits<int>::max()) {
        if (error)
            *error = QStringLiteral("Too many iterations (%1); nothing was sent.")
                         .arg(m_lastIndex + 1);
        return false;
    }
    return true;
}

QString JobToolIterations::fieldText(const QString &field) const
{
    if (!field.startsWith(QLatin1String("arg")))
        return QString();
    bool ok = false;
    const int number = field.mid(3).toInt(&ok);
    return ok && number >= 1 && number <= m_input.argumentTexts.size()
        ? m_input.argumentTexts.at(number - 1)
        : QString();
}

QString JobToolIterations::valueText(quint64 value) const
{
    return QStringLiteral("0x")
        + QString::number(value, 16).toUpper().rightJustified(m_width, QLatin1Char('0'));
}

QString JobToolIterations::argument(qint64 index) const
{
    QStringList parts;
    for (int i = 1; i <= m_argumentCount; ++i) {
        const QString name = QStringLiteral("arg%1").arg(i);
        // A negative step works through unsigned wrap-around: "0x100" with step -16 gives "0x0F0"
        // at index 1.
        if (name == m_input.targetField)
            parts << valueText(m_startValue + quint64(index) * quint64(qint64(m_step)));
        else if (name == m_input.amountField && m_input.totalMode && index == m_lastIndex)
            parts << QString::number(m_remainder);
        else
            parts << fieldText(name);
    }
    return parts.join(QLatin1Char(';'));
}
