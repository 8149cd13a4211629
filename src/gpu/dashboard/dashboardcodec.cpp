#include "gpu/dashboard/dashboardcodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>

const char *const DashboardCodec::FormatName = "morva-dashboard";

namespace {

using Widget = DashboardWidgetDef;

// One field of a widget: how it is written, and how it is read back (the error text, empty when
// the value was taken).
struct Field
{
    const char *key;
    std::function<QJsonValue(const Widget &)> write;
    std::function<QString(Widget &, const QJsonValue &)> read;
    // Left out when writing: an unset limit.
    std::function<bool(const Widget &)> absent = [](const Widget &) { return false; };
};

Field textField(const char *key, QString Widget::*member)
{
    return {key, [member](const Widget &w) { return QJsonValue(w.*member); },
        [member](Widget &w, const QJsonValue &v) {
            if (!v.isString())
                return QStringLiteral("not a text");
            w.*member = v.toString();
            return QString();
        }};
}

Field numberField(const char *key, double Widget::*member)
{
    return {key, [member](const Widget &w) { return QJsonValue(w.*member); },
        [member](Widget &w, const QJsonValue &v) {
            if (!v.isDouble() || !std::isfinite(v.toDouble()))
                return QStringLiteral("not a number");
            w.*member = v.toDouble();
            return QString();
        }};
}

// A limit: written only when set; a file without it leaves it unset.
Field limitField(const char *key, double Widget::*member)
{
    Field field = numberField(key, member);
    field.absent = [member](const Widget &w) { return std::isnan(w.*member); };
    return field;
}

Field integerField(const char *key, int Widget::*member, int lowest, int highest)
{
    return {key, [member](const Widget &w) { return QJsonValue(w.*member); },
        [member, lowest, highest](Widget &w, const QJsonValue &v) {
            const double d = v.toDouble();
            if (!v.isDouble() || d != std::floor(d) || d < lowest || d > highest)
                return QStringLiteral("not a whole number from %1 to %2").arg(lowest).arg(highest);
            w.*member = int(d);
            return QString();
        }};
}

Field colourField(const char *key, QColor Widget::*member)
{
    return {key,
        [member](const Widget &w) {
            const QColor &c = w.*member;
            return QJsonValue(c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb));
        },
        [member](Widget &w, const QJsonValue &v) {
            const QColor c = v.isString() ? QColor::fromString(v.toString()) : QColor();
            if (!c.isValid())
                return QStringLiteral("not a colour (#rrggbb or #aarrggbb)");
            w.*member = c;
            return QString();
        }};
}

Field booleanField(const char *key, bool Widget::*member)
{
    return {key, [member](const Widget &w) { return QJsonValue(w.*member); },
        [member](Widget &w, const QJsonValue &v) {
            if (!v.isBool())
                return QStringLiteral("not true or false");
            w.*member = v.toBool();
            return QString();
        }};
}

Field cellField()
{
    return {"cell",
        [](const Widget &w) {
            return QJsonValue(QJsonArray{w.cell.x(), w.cell.y(), w.cell.width(), w.cell.height()});
        },
        [](Widget &w, const QJsonValue &v) {
            const QJsonArray a = v.toArray();
            bool whole = v.isArray() && a.size() == 4;
            for (const QJsonValue &n : a)
                whole = whole && n.isDouble() && n.toDouble() == std::floor(n.toDouble())
                    && n.toDouble() >= 0 && n.toDouble() <= DashboardDef::MaxCells;
            if (!whole || a.at(2).toInt() < 1 || a.at(3).toInt() < 1)
                return QStringLiteral("not [column, row, columns, rows] of whole cells");
            w.cell = QRect(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt());
            return QString();
        }};
}

// Every field of a widget but its kind, in the order a file lists them.
const QList<Field> &widgetFields()
{
    static const QList<Field> fields{
        cellField(),
        textField("job", &Widget::jobName),
        textField("result", &Widget::resultName),
        textField("label", &Widget::label),
        numberField("minimum", &Widget::minimum),
        numberField("maximum", &Widget::maximum),
        textField("unit", &Widget::unit),
        integerField("decimals", &Widget::decimals, 0, 9),
        limitField("warningLow", &Widget::warningLow),
        limitField("warningHigh", &Widget::warningHigh),
        limitField("dangerLow", &Widget::dangerLow),
        limitField("dangerHigh", &Widget::dangerHigh),
        colourField("colour", &Widget::colour),
        colourField("warningColour", &Widget::warningColour),
        colourField("dangerColour", &Widget::dangerColour),
        integerField("plotSeconds", &Widget::plotSeconds, 1, 3600),
        booleanField("vertical", &Widget::vertical),
    };
    return fields;
}

const char *const KindKey = "kind";
const QStringList TopKeys{QStringLiteral("format"), QStringLiteral("version"),
    QStringLiteral("name"), QStringLiteral("columns"), QStringLiteral("rows"),
    QStringLiteral("widgets")};

// A grid size from the file, or the default with a problem named.
int gridSize(const QJsonObject &root, const char *key, int fallback, QStringList &problems)
{
    if (!root.contains(QLatin1String(key)))
        return fallback;
    const QJsonValue v = root.value(QLatin1String(key));
    const double d = v.toDouble();
    if (v.isDouble() && d == std::floor(d) && d >= 1 && d <= DashboardDef::MaxCells)
        return int(d);
    problems << QStringLiteral("%1: not a whole number from 1 to %2, %3 kept")
                    .arg(QLatin1String(key))
                    .arg(DashboardDef::MaxCells)
                    .arg(fallback);
    return fallback;
}

} // namespace

QByteArray DashboardCodec::write(const DashboardDef &dashboard)
{
    QJsonArray widgets;
    for (const Widget &widget : dashboard.widgets) {
        QJsonObject o;
        o.insert(QLatin1String(KindKey), Widget::kindName(widget.kind));
        for (const Field &field : widgetFields())
            if (!field.absent(widget))
                o.insert(QLatin1String(field.key), field.write(widget));
        widgets.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), QLatin1String(FormatName));
    root.insert(QStringLiteral("version"), Version);
    root.insert(QStringLiteral("name"), dashboard.name);
    root.insert(QStringLiteral("columns"), dashboard.columns);
    root.insert(QStringLiteral("rows"), dashboard.rows);
    root.insert(QStringLiteral("widgets"), widgets);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

DashboardCodec::ReadResult DashboardCodec::read(const QByteArray &data)
{
    ReadResult result;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        result.problems << QStringLiteral("not JSON: %1 at byte %2")
                               .arg(error.errorString())
                               .arg(error.offset);
        return result;
    }
    if (!document.isObject()) {
        result.problems << QStringLiteral("not a dashboard: the file holds no JSON object");
        return result;
    }
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(FormatName)) {
        result.problems << QStringLiteral("not a dashboard: \"format\" is not \"%1\"")
                               .arg(QLatin1String(FormatName));
        return result;
    }
    result.readable = true;
    QStringList &problems = result.problems;
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() < 1)
        problems << QStringLiteral("version: missing or not a version number, read as %1")
                        .arg(Version);
    else if (version.toDouble() > Version)
        problems << QStringLiteral("version: %1 is newer than %2; what this version knows is read")
                        .arg(version.toDouble())
                        .arg(Version);
    for (auto it = root.begin(); it != root.end(); ++it)
        if (!TopKeys.contains(it.key()))
            problems << QStringLiteral("%1: unknown field, left out").arg(it.key());

    DashboardDef &dashboard = result.dashboard;
    const QJsonValue name = root.value(QStringLiteral("name"));
    if (name.isString())
        dashboard.name = name.toString();
    else if (!name.isUndefined())
        problems << QStringLiteral("name: not a text");
    dashboard.columns = gridSize(root, "columns", DashboardDef::DefaultColumns, problems);
    dashboard.rows = gridSize(root, "rows", DashboardDef::DefaultRows, problems);

    const QJsonValue widgets = root.value(QStringLiteral("widgets"));
    if (!widgets.isArray() && !widgets.isUndefined())
        problems << QStringLiteral("widgets: not a list, no widget read");
    const QJsonArray list = widgets.toArray();
    if (list.size() > DashboardDef::MaxWidgets)
        problems << QStringLiteral("widgets: %1 widgets, only the first %2 are read")
                        .arg(list.size())
                        .arg(DashboardDef::MaxWidgets);
    for (qsizetype i = 0; i < qMin<qsizetype>(list.size(), DashboardDef::MaxWidgets); ++i) {
        const QString at = QStringLiteral("widgets[%1]").arg(i);
        if (!list.at(i).isObject()) {
            problems << QStringLiteral("%1: not an object, left out").arg(at);
            continue;
        }
        const QJsonObject o = list.at(i).toObject();
        Widget widget;
        const QString kind = o.value(QLatin1String(KindKey)).toString();
        if (!Widget::kindFromName(kind, &widget.kind)) {
            problems << QStringLiteral("%1.kind: unknown kind \"%2\", widget left out").arg(at, kind);
            continue;
        }
        QStringList known{QLatin1String(KindKey)};
        for (const Field &field : widgetFields()) {
            const QString key = QLatin1String(field.key);
            known << key;
            if (!o.contains(key))
                continue;
            const QString why = field.read(widget, o.value(key));
            if (!why.isEmpty())
                problems << QStringLiteral("%1.%2: %3, default kept").arg(at, key, why);
        }
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!known.contains(it.key()))
                problems << QStringLiteral("%1.%2: unknown field, left out").arg(at, it.key());
        widget.cell = dashboard.clampedCell(widget.cell);
        dashboard.widgets.append(widget);
    }
    return result;
}
