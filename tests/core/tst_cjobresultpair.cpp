// CJobResultPair: identity by job key and result name, and the ordering that keeps maps and sets
// of plotted curves stable.

#include "core/cjobresultpair.h"
#include "core/jobmetatypes.h"

#include <QMap>
#include <QtTest>
#include <set>

namespace {

// Builds pairs from a job key and a result name and checks that these two alone decide equality
// and order. The same identity is then tried out in std::set and QMap, where a pair with different
// details must land on the existing entry. The last tests fill a pair from a job and a result and
// pass a list of pairs through QVariant.
CJobResultPair pair(const QString &jobKey, const QByteArray &resultName)
{
    CJobResultPair p;
    p.jobKey = jobKey;
    // Takes the bytes over unchanged, so a test row can supply non-ASCII names byte by byte.
    p.resultName = resultName.toStdString();
    return p;
}

} // namespace

Q_DECLARE_METATYPE(std::string)

class TestCJobResultPair : public QObject
{
    Q_OBJECT

private slots:
    // Has to run before metaTypes(), which looks the types up by name.
    void initTestCase() { registerJobMetaTypes(); }

    void equalIgnoresOtherFields()
    {
        CJobResultPair a = pair("J", "A");
        a.jobDisplayName = "Job";
        a.resultDisplayName = "Result";
        a.argument = "ARG1";
        a.virtualName = "V";
        a.ecuName = "ECU1";
        a.result.format = CJobResult::FormatReal;
        a.result.realValue = 1.0;
        CJobResultPair b = pair("J", "A");
        b.jobDisplayName = "Other";
        b.resultDisplayName = "Other";
        b.argument = "ARG2";
        b.ecuName = "ECU2";
        b.result.realValue = 2.0;
        QVERIFY(a == b);
        QVERIFY(!(a != b));
        // Ordered containers treat two pairs as the same when neither is less than the other. The
        // order must therefore ignore the same fields as ==, or one curve could appear twice in a
        // set.
        QVERIFY(!(a < b));
        QVERIFY(!(b < a));
    }

    void ordering_data()
    {
        QTest::addColumn<QString>("keyA");
        QTest::addColumn<QByteArray>("nameA");
        QTest::addColumn<QString>("keyB");
        QTest::addColumn<QByteArray>("nameB");
        QTest::addColumn<bool>("equal");
        QTest::addColumn<bool>("aLess");
        QTest::newRow("prefix name first")
            << "J" << QByteArray("A") << "J" << QByteArray("AB") << false << true;
        // The job key decides first. "J" sorts before "JX" although "ZZZ" would sort after "A";
        // names count only when the keys are equal.
        QTest::newRow("key before longer key, names ignored")
            << "J" << QByteArray("ZZZ") << "JX" << QByteArray("A") << false << true;
        // 'J' has code 0x4A and 'j' 0x6A, so the capital comes first and the keys stay distinct.
        QTest::newRow("key is case-sensitive")
            << "J" << QByteArray("A") << "j" << QByteArray("A") << false << true;
        // 'Z' is 0x5A and the other name starts with 0xC3. Taken as a signed byte, 0xC3 would be
        // -61 and sort first, so this row fixes the comparison to unsigned bytes.
        QTest::newRow("name bytes unsigned")
            << "J" << QByteArray("Z") << "J" << QByteArray("\xC3\x84") << false << true;
        // 'B' is 0x42 and 'a' is 0x61; ignoring case would reverse this order.
        QTest::newRow("name case-sensitive")
            << "J" << QByteArray("B") << "J" << QByteArray("a") << false << true;
        QTest::newRow("empty name first")
            << "J" << QByteArray() << "J" << QByteArray("A") << false << true;
        QTest::newRow("same") << "J" << QByteArray("A") << "J" << QByteArray("A") << true << false;
        QTest::newRow("same name other key")
            << "J1" << QByteArray("A") << "J2" << QByteArray("A") << false << true;
    }
    void ordering()
    {
        QFETCH(QString, keyA);
        QFETCH(QByteArray, nameA);
        QFETCH(QString, keyB);
        QFETCH(QByteArray, nameB);
        QFETCH(bool, equal);
        QFETCH(bool, aLess);
        const CJobResultPair a = pair(keyA, nameA);
        const CJobResultPair b = pair(keyB, nameB);
        QCOMPARE(a == b, equal);
        QCOMPARE(a < b, aLess);
        // Exactly one of less, equal and greater may hold. Each row is either equal or has a as
        // the lesser, so b < a must be false throughout.
        QCOMPARE(b < a, !aLess && !equal);
    }

    void orderedContainers()
    {
        std::set<CJobResultPair> curves;
        // The pair J/A goes in twice, so four inserts leave three entries. The insertion order is
        // deliberately not the sorted order.
        for (const auto &p : {pair("JX", "A"), pair("J", "AB"), pair("J", "A"), pair("J", "A")})
            curves.insert(p);
        QCOMPARE(curves.size(), size_t(3));
        QStringList order;
        for (const CJobResultPair &p : curves)
            order << p.jobKey + QLatin1Char('/') + QString::fromStdString(p.resultName);
        QCOMPARE(order, (QStringList{"J/A", "J/AB", "JX/A"}));

        QMap<CJobResultPair, int> map;
        map.insert(pair("J", "A"), 1);
        CJobResultPair sameCurve = pair("J", "A");
        sameCurve.argument = "other";
        // The other argument does not make a new key, so the insert replaces the value 1 with 2
        // and the map keeps its single entry.
        map.insert(sameCurve, 2);
        QCOMPARE(map.size(), 1);
        QCOMPARE(map.value(pair("J", "A")), 2);
    }

    void fromJobAndResult()
    {
        CJob job(std::string("D50M57A0"), std::string("STATUS"));
        // With a virtual name set, the job key is "Virtual" and not "STATUS", the same precedence
        // that CJob::getName() follows.
        job.virtualName = "Virtual";
        job.displayName = "Anzeige";
        job.argument = "ARG";
        CJobResult result;
        result.name = "STAT_X";
        result.displayName = "X";
        result.format = CJobResult::FormatWord;
        result.wordValue = 500;
        const CJobResultPair p(job, result);
        QCOMPARE(p.jobKey, QStringLiteral("Virtual"));
        QCOMPARE(p.jobDisplayName, std::string("Anzeige"));
        QCOMPARE(p.resultName, std::string("STAT_X"));
        QCOMPARE(p.resultDisplayName, std::string("X"));
        QCOMPARE(p.virtualName, std::string("Virtual"));
        QCOMPARE(p.argument, std::string("ARG"));
        QCOMPARE(p.ecuName, std::string("D50M57A0"));
        QCOMPARE(p.result.toDouble(), 500.0);
    }

    void metaTypes()
    {
        QCOMPARE(QMetaType::fromName("CJobResultPair").id(), qMetaTypeId<CJobResultPair>());
        // The list type needs a registered name of its own; registering the element type does not
        // provide one.
        QCOMPARE(QMetaType::fromName("QList<CJobResultPair>").id(),
            qMetaTypeId<QList<CJobResultPair>>());
        const QList<CJobResultPair> list{pair("J", "A")};
        const QVariant v = QVariant::fromValue(list);
        QCOMPARE(v.value<QList<CJobResultPair>>().first().jobKey, QStringLiteral("J"));
    }
};

QTEST_GUILESS_MAIN(TestCJobResultPair)
#include "tst_cjobresultpair.moc"
