// The binder between a form's controls and rows of the settings table: each kind of control loads
// the stored value (the row's default where the stored one is unusable), saves what it shows in
// the file's form, takes its row's label and range, and keeps a user's change at once if asked.

#include "core/appsettings.h"
#include "core/settingsbinder.h"
#include "testfolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

using namespace SettingsKeys;

namespace {

constexpr char GroupBound[] = "bound";
constexpr Setting<bool> BoundFlag{{GroupBound, "flag"}, false, "Write markers"};
constexpr Setting<int> BoundRows{{GroupBound, "rows"}, 50, "Rows", 10, 100};
constexpr Setting<int> BoundFormat{{GroupBound, "format"}, 1, "Format"};
constexpr Setting<Text> BoundUnit{{GroupBound, "unit"}, "AFR", "Unit"};

// The store on <folder>/morva.ini, seeded with the given lines of group "bound".
class BoundStore
{
public:
    explicit BoundStore(const QByteArray &lines)
    {
        m_folder.write(QStringLiteral("morva.ini"), "[bound]\n" + lines);
        AppSettings::setFilePathForTesting(m_folder.filePath(QStringLiteral("morva.ini")));
    }
    ~BoundStore() { AppSettings::setFilePathForTesting(QString()); }
    QVariant stored(const char *key) const
    {
        QSettings file(m_folder.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        return file.value(QStringLiteral("bound/") + QLatin1String(key));
    }

private:
    TestFolder m_folder;
};

// One form with a control of each kind, bound to the rows above.
struct BoundForm
{
    explicit BoundForm(SettingsBinder::Keep keep = SettingsBinder::Keep::OnSave)
        : binder(nullptr, keep)
    {
        format.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        unit.addItem(QStringLiteral("Air/fuel ratio"), QStringLiteral("AFR"));
        unit.addItem(QStringLiteral("Lambda"), QStringLiteral("lambda"));
        binder.bind(&flag, BoundFlag);
        binder.bind(&rows, BoundRows);
        binder.bind(&format, BoundFormat);
        binder.bind(&unit, BoundUnit);
    }
    QCheckBox flag;
    QSpinBox rows;
    QComboBox format;
    QComboBox unit;
    SettingsBinder binder;
};

} // namespace

class TstSettingsBinder : public QObject
{
    Q_OBJECT

private slots:
    void loadShowsStored_data();
    void loadShowsStored();
    void saveWritesFileForm();
    void rowGivesLabelAndRange();
    void keptAtOnceOnlyWhenUserChanges();
};

void TstSettingsBinder::loadShowsStored_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("unit");

    QTest::newRow("absent: defaults") << QByteArray() << false << 50 << 1 << QStringLiteral("AFR");
    QTest::newRow("stored") << QByteArray("flag=true\nrows=20\nformat=2\nunit=lambda\n") << true
                            << 20 << 2 << QStringLiteral("lambda");
    QTest::newRow("unusable: defaults") << QByteArray("flag=maybe\nrows=500\nformat=7\nunit=ohm\n")
                                        << false << 50 << 1 << QStringLiteral("AFR");
}

void TstSettingsBinder::loadShowsStored()
{
    QFETCH(QByteArray, lines);
    BoundStore store(lines);
    BoundForm form;
    QSignalSpy changed(&form.binder, &SettingsBinder::changed);
    form.binder.load();
    QFETCH(bool, flag);
    QFETCH(int, rows);
    QFETCH(int, format);
    QFETCH(QString, unit);
    QCOMPARE(form.flag.isChecked(), flag);
    QCOMPARE(form.rows.value(), rows);
    QCOMPARE(form.format.currentIndex(), format);
    QCOMPARE(form.unit.currentData().toString(), unit);
    // Loading is not a change of the user's.
    QCOMPARE(changed.count(), 0);
}

void TstSettingsBinder::saveWritesFileForm()
{
    BoundStore store(QByteArray{});
    BoundForm form;
    form.binder.load();
    form.flag.setChecked(true);
    form.rows.setValue(70);
    form.format.setCurrentIndex(0);
    form.unit.setCurrentIndex(1);
    // Nothing reaches the file before save().
    QVERIFY(!store.stored("flag").isValid());
    QVERIFY(form.binder.save());
    QCOMPARE(store.stored("flag").toString(), QStringLiteral("true"));
    QCOMPARE(store.stored("rows").toString(), QStringLiteral("70"));
    QCOMPARE(store.stored("format").toString(), QStringLiteral("0"));
    QCOMPARE(store.stored("unit").toString(), QStringLiteral("lambda"));
    // A second form reads back what the first kept.
    BoundForm again;
    again.binder.load();
    QVERIFY(again.flag.isChecked());
    QCOMPARE(again.rows.value(), 70);
    QCOMPARE(again.format.currentIndex(), 0);
    QCOMPARE(again.unit.currentText(), QStringLiteral("Lambda"));
}

void TstSettingsBinder::rowGivesLabelAndRange()
{
    BoundStore store(QByteArray{});
    BoundForm form;
    QCOMPARE(form.flag.text(), QStringLiteral("Write markers"));
    QCOMPARE(form.rows.minimum(), 10);
    QCOMPARE(form.rows.maximum(), 100);
    QCOMPARE(form.unit.accessibleName(), QStringLiteral("Unit"));
}

void TstSettingsBinder::keptAtOnceOnlyWhenUserChanges()
{
    BoundStore store(QByteArray("rows=30\n"));
    BoundForm form(SettingsBinder::Keep::AtOnce);
    QSignalSpy changed(&form.binder, &SettingsBinder::changed);
    form.binder.load();
    // Loading writes nothing back.
    QVERIFY(!store.stored("flag").isValid());
    form.flag.click();
    QCOMPARE(store.stored("flag").toString(), QStringLiteral("true"));
    form.rows.stepUp();
    QCOMPARE(store.stored("rows").toString(), QStringLiteral("31"));
    QCOMPARE(changed.count(), 2);
    // Only the changed rows were written.
    QVERIFY(!store.stored("format").isValid());
}

QTEST_MAIN(TstSettingsBinder)
#include "tst_settingsbinder.moc"
