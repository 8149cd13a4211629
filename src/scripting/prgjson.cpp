#include "scripting/prgjson.h"

#include <algorithm>
#include <numeric>

namespace PrgJson {

namespace {

QJsonArray fieldArray(const QList<PRGJobField> &fields)
{
    QJsonArray array;
    for (const PRGJobField &field : fields) {
        array.append(QJsonObject{{QStringLiteral("comment"), field.comment},
            {QStringLiteral("name"), field.name}, {QStringLiteral("type"), field.type}});
    }
    return array;
}

// Compared in place: a lower-case copy of every text of a large file costs more than the search.
bool contains(const QString &text, const QString &lowerKeyword)
{
    return text.contains(lowerKeyword, Qt::CaseInsensitive);
}

bool anyFieldContains(const QList<PRGJobField> &fields, const QString &lowerKeyword)
{
    for (const PRGJobField &field : fields) {
        if (contains(field.name, lowerKeyword) || contains(field.comment, lowerKeyword))
            return true;
    }
    return false;
}

} // namespace

QJsonObject jobDescription(const PRGJobDescription &description)
{
    return QJsonObject{{QStringLiteral("args"), fieldArray(description.args)},
        {QStringLiteral("comments"), QJsonArray::fromStringList(description.comments)},
        {QStringLiteral("name"), description.name},
        {QStringLiteral("results"), fieldArray(description.results)}};
}

bool describesKeyword(const PRGJobDescription &description, const QString &lowerKeyword)
{
    if (contains(description.name, lowerKeyword))
        return true;
    for (const QString &comment : description.comments) {
        if (contains(comment, lowerKeyword))
            return true;
    }
    return anyFieldContains(description.args, lowerKeyword)
        || anyFieldContains(description.results, lowerKeyword);
}

QList<qsizetype> keyOrder(const QStringList &header)
{
    QList<qsizetype> order(header.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(),
        [&header](qsizetype a, qsizetype b) { return header.at(a) < header.at(b); });
    return order;
}

QJsonObject rowObject(
    const QStringList &header, const QList<qsizetype> &order, const QStringList &fields)
{
    QJsonObject row;
    for (const qsizetype j : order) {
        if (j < fields.size())
            row.insert(header.at(j), fields.at(j));
    }
    return row;
}

} // namespace PrgJson
