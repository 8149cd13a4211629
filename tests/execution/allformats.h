#pragma once
// One result of every EDIABAS format (0 char ... 8 real) and what the runner must make of them;
// shared by the runner's test on the scripted API and its test through the stand-in library.
// Header only.

#include "core/cjob.h"

#include <QList>
#include <QTest>
#include <QVariant>

namespace allformats {

struct Value
{
    const char *name;
    int format;
    QVariant value; // the bytes of the binary result
};

inline QList<Value> values()
{
    return {{"C", 0, -7}, {"B", 1, 200}, {"I", 2, -300}, {"W", 3, 60000}, {"L", 4, -100000},
        {"D", 5, 4000000000.0}, {"T", 6, QStringLiteral("Grüße")},
        {"BIN", 7, QByteArray::fromHex("0a0bff")}, {"R", 8, 12.25}};
}

// The job as the runner must have filled it from values(); check QTest::currentTestFailed after.
inline void verify(const CJob &job)
{
    QCOMPARE(job.results.size(), size_t(9));
    const char *types[]
        = {"char", "byte", "integer", "word", "long", "dword", "text", "binary", "real"};
    const QList<Value> expected = values();
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(job.results[i].name, std::string(expected[i].name));
        QCOMPARE(job.results[i].format, i);
        QCOMPARE(job.results[i].typeText, std::string(types[i]));
        QCOMPARE(job.results[i].displayName, job.results[i].name);
    }
    QCOMPARE(job.results[0].charValue, int8_t(-7));
    QCOMPARE(job.results[1].byteValue, uint8_t(200));
    QCOMPARE(job.results[2].intValue, int16_t(-300));
    QCOMPARE(job.results[3].wordValue, uint16_t(60000));
    QCOMPARE(job.results[4].longValue, int32_t(-100000));
    QCOMPARE(job.results[5].dwordValue, uint32_t(4000000000u));
    QCOMPARE(job.results[6].text, QStringLiteral("Grüße"));
    QCOMPARE(job.results[7].text, QStringLiteral("0A0BFF"));
    QCOMPARE(job.results[8].realValue, 12.25);
    QVERIFY(job.errorText.empty());
}

} // namespace allformats
