/*
 * Reads the custom expressions XML into a flat list and serves that list to Qt views, one row per
 * named result. loadFromFile replaces the whole list inside a model reset, and data() then answers
 * from it by row and column. The ecu and job of a group are copied into each of its rows, so a row
 * can be read without its neighbours.
 */
#include "execution/customexpressionsmodel.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QtDebug>

namespace {

// Relative, so it is resolved against the process's working directory.
const QString DefaultPath = QStringLiteral("config/customexpressions.xml");

} // namespace

CustomExpressionsModel::CustomExpressionsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int CustomExpressionsModel::rowCount(const QModelIndex &) const
{
    return int(m_items.size());
}

int CustomExpressionsModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant CustomExpressionsModel::data(const QModelIndex &index, int role) const
{
    // Guards the list access below, which requires a row within range.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size() || index.column() < 0
        || index.column() >= ColumnCount)
        return {};
    const CustomExpressionItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case EcuColumn:
            return item.ecu;
        case JobColumn:
            return item.job;
        case ResultNameColumn:
            return item.resultName;
        case ExpressionColumn:
            return item.expression;
        case UnitColumn:
            return item.unit;
        }
        break;
    // Only the result name and the expression have a tooltip, which repeats the cell's text; other
    // columns fall through to an empty value.
    case Qt::ToolTipRole:
        if (index.column() == ResultNameColumn)
            return item.resultName;
        if (index.column() == ExpressionColumn)
            return item.expression;
        break;
    case Qt::TextAlignmentRole:
        // Wrapped explicitly so that the variant holds the Qt::Alignment flags type.
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        break;
    }
    return {};
}

QVariant CustomExpressionsModel::headerData(
    int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case EcuColumn:
        return tr("ECU");
    case JobColumn:
        return tr("Job");
    case ResultNameColumn:
        return tr("Result Name");
    case ExpressionColumn:
        return tr("Expression");
    case UnitColumn:
        return tr("Unit");
    default:
        return {};
    }
}

Qt::ItemFlags CustomExpressionsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without the editable flag views open no editor, even though data() answers the edit role.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void CustomExpressionsModel::loadFromFile(const QString &path)
{
    const QString file = path.isEmpty() ? DefaultPath : path;
    // Views must not read rows while the list is rebuilt, so every way out from here on has to
    // call endResetModel.
    beginResetModel();
    m_items.clear();

    QFile input(file);
    if (!input.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Cannot open custom expressions file:" << file;
        endResetModel();
        return;
    }
    QDomDocument doc;
    // Stricter than CustomExpressionsEditor::loadConfig, which uses whatever the parser built:
    // here a malformed file shows no rows at all.
    if (!doc.setContent(&input)) {
        qWarning() << "Failed to parse custom expressions XML";
        endResetModel();
        return;
    }

    // By tag name, not by position: comments or another order of the children do not matter.
    const QDomNodeList groups
        = doc.documentElement().elementsByTagName(QStringLiteral("customexpression"));
    for (int g = 0; g < groups.size(); ++g) {
        const QDomElement group = groups.at(g).toElement();
        QString ecu;
        QString job;
        // If a tag is repeated within the group, the last one wins; a missing tag leaves its text
        // empty in each of the group's rows.
        for (QDomElement child = group.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("ecu"))
                ecu = child.text().trimmed();
            else if (child.tagName() == QLatin1String("job"))
                job = child.text().trimmed();
        }
        // Finds result elements at any depth below the group, not just direct children.
        const QDomNodeList results = group.elementsByTagName(QStringLiteral("result"));
        for (int r = 0; r < results.size(); ++r) {
            CustomExpressionItem item;
            item.ecu = ecu;
            item.job = job;
            const QDomElement result = results.at(r).toElement();
            for (QDomElement child = result.firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                if (child.tagName() == QLatin1String("resultname"))
                    item.resultName = child.text().trimmed();
                else if (child.tagName() == QLatin1String("expression"))
                    item.expression = child.text().trimmed();
                else if (child.tagName() == QLatin1String("unit"))
                    item.unit = child.text().trimmed();
            }
            // A result without a name gets no row, whereas one with an empty expression or unit is
            // still listed.
            if (!item.resultName.isEmpty())
                m_items.append(item);
        }
    }
    endResetModel();
}
