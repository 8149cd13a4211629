// Dashboard files: every widget kind with every option written and read back unchanged, and the
// tolerant reader: a field it does not know, a field of the wrong type, a widget of an unknown
// kind and a damaged file are each named, and everything else is kept. The folder of dashboards
// never writes over a file it could not read, and a dashboard's name never leads outside it.

#include "gpu/dashboard/dashboardcodec.h"
#include "gpu/dashboard/dashboardstore.h"
#include "dashboardfixture.h"
#include "testfolder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

using Kind = DashboardWidgetDef::Kind;

// The name and the 16 columns are relied on further down: the tolerant reader's test expects
// "Track day" back and takes any other column count as a sign that the file's own was refused. The
// cell of fullWidget, columns 2 to 5 and rows 1 to 3, fits this grid without clamping.
DashboardDef dashboardOf(const QList<DashboardWidgetDef> &widgets)
{
    DashboardDef d;
    d.name = QStringLiteral("Track day");
    d.columns = 16;
    d.rows = 10;
    d.widgets = widgets;
    return d;
}

// A file of two widgets, the first changed by change before it is written.
QByteArray fileWith(const std::function<void(QJsonObject &root, QJsonObject &first)> &change)
{
    // The lamp stands behind the widget that gets changed, so a test can see that reading goes on
    // past the damage.
    const QByteArray written = DashboardCodec::write(
        dashboardOf({fullWidget(Kind::RoundGauge), fullWidget(Kind::Lamp)}));
    QJsonObject root = QJsonDocument::fromJson(written).object();
    const QJsonArray before = root.value(QStringLiteral("widgets")).toArray();
    QJsonObject first = before.at(0).toObject();
    // first is a copy, so an edit to it reaches the file only through the write-back below; root
    // still holds the old list while change runs.
    change(root, first);
    // A change of the list itself stands as made; else the first widget is the changed one.
    QJsonArray widgets = root.value(QStringLiteral("widgets")).toArray();
    // Putting first back without this test would undo a change of the list: with a 7 prepended,
    // index 0 is the 7, and the gauge would overwrite it. A change must therefore edit either the
    // list or first, since an edit of first is dropped when the list differs.
    if (widgets == before) {
        widgets[0] = first;
        root.insert(QStringLiteral("widgets"), widgets);
    }
    return QJsonDocument(root).toJson();
}

// Matches a part of a message, so a row can give just the path, such as "widgets[0].cell", and
// leave the wording open. With no problems it is false.
bool names(const QStringList &problems, const QString &part)
{
    for (const QString &p : problems)
        if (p.contains(part))
            return true;
    return false;
}

} // namespace

// Qt Test runs each _data slot before the slot it is named after, then runs that slot once per
// row. The codec is tested on bytes in memory; the tests that need DashboardStore each make their
// own TestFolder, so no file carries over from one test or row to the next.
class TstDashboardCodec : public QObject
{
    Q_OBJECT

private slots:
    void everyKindAndOptionRoundTrips_data()
    {
        QTest::addColumn<DashboardWidgetDef>("widget");
        // A kind added to the enum gets its rows here by itself, as long as the values run from 0
        // to KindCount - 1 without a gap.
        for (int k = 0; k < DashboardWidgetDef::KindCount; ++k) {
            const Kind kind = Kind(k);
            QTest::addRow("%s every option", qPrintable(DashboardWidgetDef::kindName(kind)))
                << fullWidget(kind);
            // The defaults too: no limit set, an empty label and unit, the normal colours.
            DashboardWidgetDef plain;
            plain.kind = kind;
            QTest::addRow("%s defaults", qPrintable(DashboardWidgetDef::kindName(kind))) << plain;
        }
        // Mixes set and unset limits in one widget, which neither row of the loop does: the
        // missing low pair must not disturb the high pair.
        DashboardWidgetDef oneLimit = fullWidget(Kind::BarGauge);
        oneLimit.warningLow = DashboardWidgetDef::NoLimit;
        oneLimit.dangerLow = DashboardWidgetDef::NoLimit;
        oneLimit.vertical = false;
        QTest::newRow("high limits only") << oneLimit;
    }
    void everyKindAndOptionRoundTrips()
    {
        QFETCH(DashboardWidgetDef, widget);
        // The second widget has every option set, so a plain first widget also shows that fields
        // left out of one widget are not mixed up with those of its neighbour.
        const DashboardDef dashboard = dashboardOf({widget, fullWidget(Kind::Readout)});
        const QByteArray written = DashboardCodec::write(dashboard);
        const DashboardCodec::ReadResult read = DashboardCodec::read(written);
        QVERIFY(read.readable);
        QCOMPARE(read.problems, QStringList());
        // An unset limit is NaN, which never equals itself, so the rows with unset limits pass
        // only if the comparison of dashboards counts two unset limits as equal.
        QVERIFY(read.dashboard == dashboard);
        QCOMPARE(read.dashboard.widgets.at(0).kind, widget.kind);
        // Written again, the same bytes: the writer and the reader agree on every field.
        QCOMPARE(DashboardCodec::write(read.dashboard), written);
        // An unset limit is left out of the file, not written as a number.
        const QJsonObject first = QJsonDocument::fromJson(written)
                                      .object()
                                      .value(QStringLiteral("widgets"))
                                      .toArray()
                                      .at(0)
                                      .toObject();
        // With every option set, warningLow is 0.125 and must be present; in the defaults and the
        // "high limits only" rows it is NaN and must be absent.
        QCOMPARE(first.contains(QStringLiteral("warningLow")), !std::isnan(widget.warningLow));
        // The file holds the kind's name, not its number, so its meaning does not hang on the
        // order of the enum.
        QCOMPARE(first.value(QStringLiteral("kind")).toString(),
            DashboardWidgetDef::kindName(widget.kind));
    }

    // Each row does one kind of damage. named is a part of the expected message, widgetsKept the
    // count after reading, and firstIntact tells whether the first widget kept must equal the
    // undamaged gauge.
    void readerNamesWhatItCannotReadAndKeepsTheRest_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("named");
        QTest::addColumn<int>("widgetsKept");
        QTest::addColumn<bool>("firstIntact");

        QTest::newRow("unknown field of a widget")
            << fileWith([](QJsonObject &, QJsonObject &w) { w.insert("needleStyle", "sport"); })
            << "widgets[0].needleStyle: unknown field" << 2 << true;
        QTest::newRow("unknown field of the file")
            << fileWith([](QJsonObject &root, QJsonObject &) { root.insert("theme", 3); })
            << "theme: unknown field" << 2 << true;
        QTest::newRow("number written as text")
            << fileWith([](QJsonObject &, QJsonObject &w) { w.insert("maximum", "lots"); })
            << "widgets[0].maximum: not a number" << 2 << false;
        QTest::newRow("colour that is none")
            << fileWith([](QJsonObject &, QJsonObject &w) { w.insert("dangerColour", "#zz0000"); })
            << "widgets[0].dangerColour: not a colour" << 2 << false;
        QTest::newRow("cell of three numbers")
            << fileWith([](QJsonObject &, QJsonObject &w) { w.insert("cell", QJsonArray{1, 2, 3}); })
            << "widgets[0].cell" << 2 << false;
        QTest::newRow("decimals out of range")
            << fileWith([](QJsonObject &, QJsonObject &w) { w.insert("decimals", 40); })
            << "widgets[0].decimals" << 2 << false;
        // A widget without a usable kind is dropped whole, so one of two is left. firstIntact is
        // false because the first widget is then the lamp.
        QTest::newRow("unknown kind")
            << fileWith([](QJsonObject &, QJsonObject &w) { w.insert("kind", "radar"); })
            << "widgets[0].kind: unknown kind \"radar\"" << 1 << false;
        QTest::newRow("widget that is no object")
            << fileWith([](QJsonObject &root, QJsonObject &) {
                   // Done through root because first can only be an object. The list becomes 7,
                   // gauge, lamp: the 7 is named and dropped, which leaves two widgets with the
                   // gauge first and whole.
                   QJsonArray widgets = root.value("widgets").toArray();
                   widgets.prepend(7);
                   root.insert("widgets", widgets);
               })
            << "widgets[0]: not an object" << 2 << true;
        // A newer version is a problem to name, not a reason to refuse the file; both widgets are
        // still read.
        QTest::newRow("newer version")
            << fileWith([](QJsonObject &root, QJsonObject &) { root.insert("version", 9); })
            << "version: 9 is newer" << 2 << true;
        // The gauge is compared without clamping here, so the column count taken in place of 5000
        // must be at least 6 to hold its columns 2 to 5.
        QTest::newRow("grid too large")
            << fileWith([](QJsonObject &root, QJsonObject &) { root.insert("columns", 5000); })
            << "columns: not a whole number" << 2 << true;
    }
    void readerNamesWhatItCannotReadAndKeepsTheRest()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, named);
        QFETCH(int, widgetsKept);
        QFETCH(bool, firstIntact);
        const DashboardCodec::ReadResult read = DashboardCodec::read(file);
        QVERIFY(read.readable);
        QVERIFY2(names(read.problems, named), qPrintable(read.problems.join(" | ")));
        // One damage gives exactly one message: the other fields of a dropped radar widget, for
        // example, are not complained about as well.
        QCOMPARE(read.problems.size(), 1);
        QCOMPARE(read.dashboard.name, QStringLiteral("Track day"));
        QCOMPARE(read.dashboard.widgets.size(), widgetsKept);
        // The lamp, written after the damaged widget, is read whole.
        DashboardWidgetDef lamp = fullWidget(Kind::Lamp);
        // When the file's column count was refused, cells are fitted to the grid taken instead, so
        // the expected lamp goes through the same clamping.
        if (read.dashboard.columns != 16)
            lamp.cell = read.dashboard.clampedCell(lamp.cell);
        QVERIFY(read.dashboard.widgets.last() == lamp);
        // Where only one widget is kept, neither branch runs: that widget is the lamp, which was
        // compared just above.
        if (firstIntact)
            QVERIFY(read.dashboard.widgets.first() == fullWidget(Kind::RoundGauge));
        else if (widgetsKept == 2) {
            // Only the damaged field took its default; the others were read.
            const DashboardWidgetDef &first = read.dashboard.widgets.first();
            // No row damages these two fields, so they serve as samples of what must survive.
            QCOMPARE(first.resultName, QStringLiteral("STAT_LADEDRUCK_WERT"));
            QCOMPARE(first.warningHigh, 1800.0);
        }
    }

    void widgetsBeyondTheBoundAreLeftOut()
    {
        QList<DashboardWidgetDef> many;
        for (int i = 0; i < DashboardDef::MaxWidgets + 2; ++i) {
            // All of them share one cell, so the exact list of problems below also shows that the
            // codec itself does not report overlaps.
            DashboardWidgetDef w = fullWidget(Kind::Lamp);
            w.label = QString::number(i);
            many << w;
        }
        // The writer puts out every widget and the reader does the cutting; otherwise the total in
        // the message could not be MaxWidgets + 2.
        const DashboardCodec::ReadResult read
            = DashboardCodec::read(DashboardCodec::write(dashboardOf(many)));
        QVERIFY(read.readable);
        QCOMPARE(read.dashboard.widgets.size(), DashboardDef::MaxWidgets);
        // Labels count from 0, so this last label shows that the first widgets were kept, in their
        // order.
        QCOMPARE(read.dashboard.widgets.last().label, QString::number(DashboardDef::MaxWidgets - 1));
        QCOMPARE(read.problems,
            QStringList{QStringLiteral("widgets: %1 widgets, only the first %2 are read")
                            .arg(DashboardDef::MaxWidgets + 2)
                            .arg(DashboardDef::MaxWidgets)});
    }

    void damagedFileGivesNothing_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("named");
        const QByteArray good = DashboardCodec::write(dashboardOf({fullWidget(Kind::Readout)}));
        QTest::newRow("cut short") << good.left(good.size() / 2) << "not JSON";
        QTest::newRow("empty") << QByteArray() << "not JSON";
        QTest::newRow("a list") << QByteArray("[1, 2]") << "no JSON object";
        // Valid JSON with a known version number, yet refused whole: unlike a newer version, a
        // foreign format leaves nothing to read.
        QTest::newRow("another format") << QByteArray(R"({"format":"theme","version":1})")
                                        << "\"format\" is not";
    }
    void damagedFileGivesNothing()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, named);
        const DashboardCodec::ReadResult read = DashboardCodec::read(file);
        QVERIFY(!read.readable);
        QVERIFY2(names(read.problems, named), qPrintable(read.problems.join(" | ")));
        // An unreadable file must not hand over widgets found before the damage.
        QVERIFY(read.dashboard.widgets.isEmpty());
    }

    void folderKeepsWhatItCanReadAndNeverOverwritesTheRest()
    {
        TestFolder folder;
        const QString dir = folder.filePath(QStringLiteral("dashboards"));
        DashboardStore store(dir);
        const DashboardDef street = dashboardOf({fullWidget(Kind::RoundGauge)});
        QCOMPARE(store.save(street, QStringLiteral("street.json")), QStringLiteral("street.json"));
        // Forty bytes end inside the JSON object, so the file cannot be parsed at all, while
        // drag.json below parses and loses just its radar widget.
        const QByteArray damaged = DashboardCodec::write(street).left(40);
        QVERIFY(folder.write(QStringLiteral("dashboards/track.json"), damaged));
        QVERIFY(folder.write(QStringLiteral("dashboards/drag.json"),
            fileWith([](QJsonObject &, QJsonObject &w) { w.insert("kind", "radar"); })));

        const DashboardStore::Loaded loaded = store.load();
        QCOMPARE(loaded.entries.size(), 2);
        // Entries come in the order of their file names, not in the order of saving: street.json
        // was written first.
        QCOMPARE(loaded.entries.at(0).fileName, QStringLiteral("drag.json"));
        QCOMPARE(loaded.entries.at(0).dashboard.widgets.size(), 1);
        QCOMPARE(loaded.entries.at(1).fileName, QStringLiteral("street.json"));
        QVERIFY(loaded.entries.at(1).dashboard == street);
        QVERIFY2(names(loaded.problems, QStringLiteral("track.json: not JSON")),
            qPrintable(loaded.problems.join(" | ")));
        QVERIFY(names(loaded.problems, QStringLiteral("drag.json: widgets[0].kind")));

        // A dashboard asked into the damaged file's name goes to a new file; the damaged one is
        // kept as it was for the user to mend.
        DashboardDef track = street;
        track.name = QStringLiteral("track");
        // save returns the name it really wrote to, which can differ from the one asked for, and
        // an empty string counts as failure. A caller has to go on with the returned name.
        const QString written = store.save(track, QStringLiteral("track.json"));
        QVERIFY(!written.isEmpty());
        QVERIFY(written != QStringLiteral("track.json"));
        QCOMPARE(folder.read(QStringLiteral("dashboards/track.json")), damaged);
        // drag.json, street.json and the new file; the damaged track.json still gives no entry.
        QVERIFY(store.load().entries.size() == 3);
    }

    void namesStayInsideTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("plain") << "Track day" << "Track day.json";
        // Each dot and slash turns into one underscore: "../../" gives six, then the slash after
        // etc gives one more.
        QTest::newRow("up the tree") << "../../etc/passwd" << "______etc_passwd.json";
        QTest::newRow("absolute") << "/tmp/x" << "_tmp_x.json";
        QTest::newRow("backslashes") << "..\\..\\boot" << "______boot.json";
        // Blanks alone leave no name, so a fixed one is used.
        QTest::newRow("nothing left") << "   " << "dashboard.json";
    }
    void namesStayInsideTheFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        TestFolder folder;
        DashboardStore store(folder.filePath(QStringLiteral("dashboards")));
        DashboardDef d;
        d.name = name;
        // An empty file name makes the store derive one from the dashboard's name. The folder is
        // new for each row, so no earlier file can force a different name.
        QCOMPARE(store.save(d, QString()), fileName);
        QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("dashboards/") + fileName)));
        // A file name from outside that is not plain is not used either.
        QVERIFY(store.save(d, QStringLiteral("../outside.json")) != QStringLiteral("../outside.json"));
        // Seen from the dashboards folder, "../outside.json" is this path. The returned name alone
        // would not prove that nothing was written there.
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("outside.json"))));
    }

    void sessionRoundTrips()
    {
        TestFolder folder;
        DashboardStore store(folder.filePath(QStringLiteral("dashboards")));
        // Without a saved session the dashboard counts as not open.
        QCOMPARE(store.session().open, false);
        // No street.json exists in this folder: the session gives back the name as saved, without
        // checking for the file.
        store.saveSession({QStringLiteral("street.json"), true});
        QCOMPARE(store.session().current, QStringLiteral("street.json"));
        QCOMPARE(store.session().open, true);
    }
};

QTEST_MAIN(TstDashboardCodec)
#include "tst_dashboardcodec.moc"
