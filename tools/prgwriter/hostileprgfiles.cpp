/*
 * Builds a list of damaged .prg files in memory, as input for code that reads the format; nothing
 * is written to disk here. Each case but the empty one starts from the same small sound file. The
 * damage comes in three ways: a table whose stored sizes or position contradict its rows, writer
 * settings that override counts or the info block, and finished bytes that are cut or overwritten.
 * A description set in the sound file tells most cases apart, besides their name.
 */
#include "hostileprgfiles.h"

#include "catalog/prgformat.h"
#include "prgwriter.h"

#include <climits>

namespace {

// A small sound file the damaged ones start from: an ECU line, a few jobs, two tables.
PrgWriter soundFile(const QString &description)
{
    PrgWriter writer;
    writer.setEcuDescription(description);
    PrgWriterJob ident;
    ident.name = QStringLiteral("IDENT");
    ident.comments = {QStringLiteral("Identification")};
    ident.results
        = {{QStringLiteral("ID_NR"), QStringLiteral("string"), QStringLiteral("part number")}};
    writer.addJob(ident);
    PrgWriterJob status;
    status.name = QStringLiteral("STATUS_MESSWERTBLOCK_LESEN");
    status.args = {{QStringLiteral("WERTE"), QStringLiteral("string"), QStringLiteral("ids")}};
    status.results = {{QStringLiteral("STAT_X_WERT"), QStringLiteral("real"), QStringLiteral("x")}};
    writer.addJob(status);
    writer.addJob(QStringLiteral("FS_LESEN"));
    // Two tables are added here, so a table added by a caller gets index 2. The shared body case
    // below depends on that.
    writer.addTable(QStringLiteral("MESSWERTETAB"), {"ID", "RESULTNAME", "EINHEIT"},
        {{"0x01", "STAT_X_WERT", "rpm"}, {"0x02", "STAT_Y_WERT", "degC"}});
    writer.addTable(QStringLiteral("FORTTEXTE"), {"ORT", "ORTTEXT"}, {{"0x1234", "Sensor"}});
    return writer;
}

PrgWriter withTable(const QString &description, const PrgWriterTable &table)
{
    PrgWriter writer = soundFile(description);
    writer.addTable(table);
    return writer;
}

// A consistent table of two columns and two rows; callers then falsify single fields of it.
PrgWriterTable table(const QString &name)
{
    PrgWriterTable t;
    t.name = name;
    t.header = {QStringLiteral("ID"), QStringLiteral("NAME")};
    t.rows
        = {{QStringLiteral("1"), QStringLiteral("A")}, {QStringLiteral("2"), QStringLiteral("B")}};
    return t;
}

} // namespace

QList<HostilePrgFile> HostilePrgFiles::all()
{
    QList<HostilePrgFile> files;
    const auto add = [&files](const char *name, const QByteArray &bytes) {
        files.append(HostilePrgFile{QString::fromLatin1(name), bytes});
    };
    // Takes the bytes by value, so the caller's sound file stays whole and each patched file has
    // just one wrong number.
    const auto patched = [](QByteArray bytes, qint64 offset, qint32 value) {
        PrgWriter::patchInt32(bytes, offset, value);
        return bytes;
    };

    PrgWriterTable hugeColumns = table(QStringLiteral("HUGE"));
    // The table really has two columns. Multiplied by its two rows, the stored number gives
    // 4294967294, which no longer fits a signed 32-bit integer.
    hugeColumns.storedColumns = 0x7FFFFFFF;
    add("ADV_HUGE_ROWS", withTable(QStringLiteral("Huge rows"), hugeColumns).toBytes());

    PrgWriterTable hugeRows = table(QStringLiteral("HUGE"));
    hugeRows.storedRows = INT_MAX;
    add("ADV_HUGE_ROWCOUNT", withTable(QStringLiteral("Huge row count"), hugeRows).toBytes());

    PrgWriterTable both = table(QStringLiteral("HUGE"));
    // Here the product is about 4.6e18: far beyond 32 bits, though still within a signed 64-bit
    // integer.
    both.storedRows = INT_MAX;
    both.storedColumns = 0x7FFFFFFF;
    add("ADV_HUGE_TABLE", withTable(QStringLiteral("Huge table"), both).toBytes());

    PrgWriterTable negative = table(QStringLiteral("NEG"));
    // Two negative sizes multiply to a positive number, so a reader testing only the product would
    // not notice the sign. INT_MIN also has no positive counterpart in 32 bits.
    negative.storedRows = INT_MIN;
    negative.storedColumns = -7;
    add("ADV_NEGATIVE_TABLE", withTable(QStringLiteral("Negative sizes"), negative).toBytes());

    PrgWriterTable beyond = table(QStringLiteral("FAR"));
    // Adding even one byte to this position overflows a signed 32-bit integer.
    beyond.bodyPosition = INT_MAX;
    add("ADV_BODY_BEYOND", withTable(QStringLiteral("Body beyond the file"), beyond).toBytes());

    PrgWriterTable before = table(QStringLiteral("NEGPOS"));
    before.bodyPosition = -100;
    add("ADV_BODY_NEGATIVE", withTable(QStringLiteral("Body before the file"), before).toBytes());

    // Many entries, all reading the same long body without terminators.
    {
        PrgWriter writer = soundFile(QStringLiteral("Shared body"));
        PrgWriterTable first = table(QStringLiteral("SHARED_0"));
        // The entry claims 1000 one-column rows, yet its 2048 bytes hold no end of a field. With
        // the 39 entries added below, 40000 cells are claimed from the same 2 KB.
        first.rawBody = QByteArray(2048, 'x');
        first.storedColumns = 1;
        first.storedRows = 1000;
        writer.addTable(first);
        PrgWriterLayout layout;
        // This first run only serves to learn where the body lands; its bytes are dropped. Index 2
        // is the table just added. The position is reused below, so the writer must leave that
        // body in place when more tables follow.
        writer.toBytes(&layout);
        for (int i = 1; i < 40; ++i) {
            PrgWriterTable again = first;
            again.name = QStringLiteral("SHARED_%1").arg(i);
            // The copy drops the body but keeps the false sizes, so the entry refers to the first
            // table's bytes through its position alone.
            again.rawBody = QByteArray();
            again.bodyPosition = qint32(layout.tableBodies.value(2));
            writer.addTable(again);
        }
        add("ADV_SHARED_BODY", writer.toBytes());
    }

    {
        PrgWriter writer = soundFile(QStringLiteral("Huge job count"));
        // The file really holds three jobs, and two tables in the next case.
        writer.setStoredJobCount(INT_MAX);
        add("ADV_HUGE_JOBCOUNT", writer.toBytes());
    }
    {
        PrgWriter writer = soundFile(QStringLiteral("Huge table count"));
        writer.setStoredTableCount(INT_MAX);
        add("ADV_HUGE_TABLECOUNT", writer.toBytes());
    }
    {
        PrgWriter writer = soundFile(QStringLiteral("Huge info length"));
        writer.setStoredInfoLength(INT_MAX);
        add("ADV_HUGE_INFOLENGTH", writer.toBytes());
    }
    {
        PrgWriter writer = soundFile(QStringLiteral("Negative info length"));
        // Read as an unsigned 32-bit number, -5 would be 4294967291.
        writer.setStoredInfoLength(-5);
        add("ADV_NEGATIVE_INFOLENGTH", writer.toBytes());
    }
    {
        PrgWriter writer = soundFile(QStringLiteral("No line feed"));
        // 3026 bytes in a single line, so a search for the line's end runs through the whole text.
        writer.setRawInfoText(QByteArray("ECU:No line feed anywhere ") + QByteArray(3000, 'y'));
        add("ADV_INFO_NO_LINEFEED", writer.toBytes());
    }
    {
        PrgWriter writer = soundFile(QStringLiteral("No ECU line"));
        // An ECU line does exist, but as the second one, which tells a reader that takes the first
        // line unseen from one that looks at the prefix.
        writer.setRawInfoText("ORIGIN:tests\nECU:second line\nJOBNAME:IDENT\n");
        add("ADV_NO_ECU_LINE", writer.toBytes());
    }
    {
        PrgWriter writer = soundFile(QStringLiteral("No info"));
        writer.setHasInfoBlock(false);
        add("ADV_NO_INFO", writer.toBytes());
    }
    {
        PrgWriter writer = soundFile(QStringLiteral("Hostile names"));
        // Used as a file name, this would climb out of the target folder. The next names carry
        // control bytes that a terminal obeys when they are printed: one switches the colour, the
        // table cell clears the screen.
        writer.addJob(QStringLiteral("../../etc/passwd"));
        writer.addJob(QString::fromLatin1("NAME\x01\x1b[31mRED\x7f"));
        writer.addTable(QStringLiteral("../TABLE"), {"A"}, {{"\x1b[2J"}});
        add("ADV_HOSTILE_NAMES", writer.toBytes());
    }
    const QByteArray sound = soundFile(QStringLiteral("Cut")).toBytes();
    // The header is complete, but whatever its offsets point to is gone. The next case cuts at
    // half the length, wherever that falls.
    add("ADV_HEADER_ONLY", sound.left(PrgFormat::HeaderSize));
    add("ADV_CUT_SHORT", sound.left(sound.size() / 2));
    add("ADV_EMPTY", QByteArray());
    // From here on one offset in the header is overwritten per file, to lie before the start or
    // far past the end; everything else stays as in the sound file.
    add("ADV_JOBDIR_NEGATIVE", patched(sound, PrgFormat::JobDirectoryOffset, -68));
    add("ADV_JOBDIR_BEYOND", patched(sound, PrgFormat::JobDirectoryOffset, 0x7fff0000));
    add("ADV_TABLEDIR_NEGATIVE", patched(sound, PrgFormat::TableDirectoryOffset, INT_MIN));
    add("ADV_INFO_NEGATIVE", patched(sound, PrgFormat::InfoBlockOffset, -2));
    add("ADV_INFO_BEYOND", patched(sound, PrgFormat::InfoBlockOffset, INT_MAX));
    return files;
}
