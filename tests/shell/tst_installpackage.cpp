// The Debian package as a packager gets it: `cpack -G DEB` gives a package with the program, the
// stand-in, the shared files, the desktop entry and icon and the Debian 12 dependencies. (The
// install into a prefix and a run of it: tst_install.)

#include "boundedrun.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The bounds of the waits add up to at most Qt Test's watchdog of a function (five minutes,
// stretched like them) and to less than the test's CTest time-out (tests/shell/CMakeLists.txt):
// the package 240 s, reading it 3 x 20 s.
constexpr int PackageBoundMs = 240000;
constexpr int ReadPackageBoundMs = 20000;

} // namespace

class TestInstallPackage : public QObject
{
    Q_OBJECT

private slots:
    void debianPackage()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QByteArray out;
        QVERIFY2(morvatest::runToEnd(QStringLiteral(MORVA_CPACK_COMMAND),
                     {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"),
                         folder.path(), QStringLiteral("--config"),
                         QStringLiteral(MORVA_BUILD_DIR "/CPackConfig.cmake")},
                     PackageBoundMs, &out, QStringLiteral(MORVA_BUILD_DIR)),
            out.constData());
        const QStringList packages = QDir(folder.path()).entryList({QStringLiteral("*.deb")});
        QCOMPARE(packages.size(), 1);
        const QString package = folder.filePath(packages.first());
        QVERIFY2(packages.first().startsWith(QStringLiteral("morva_" MORVA_EXPECTED_VERSION)),
            qPrintable(packages.first()));

        QVERIFY(morvatest::runToEnd(
            QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), package}, ReadPackageBoundMs, &out));
        const QString info = QString::fromUtf8(out);
        QVERIFY2(info.contains(QStringLiteral(" Package: morva\n")), qPrintable(info));
        QVERIFY(info.contains(QStringLiteral(" Version: " MORVA_EXPECTED_VERSION "\n")));
        const QRegularExpression dependsLine(
            QStringLiteral("^ Depends: (.*)$"), QRegularExpression::MultilineOption);
        const QString depends = dependsLine.match(info).captured(1);
        for (const char *dependency :
            {"libqt6core6", "libqt6widgets6", "libqt6sql6-sqlite", "qt6-qpa-plugins", "libqt6svg6",
                "liblog4cplus", "libmuparser", "libqcustomplot", "libqt6keychain1", "libc6"})
            QVERIFY2(depends.contains(QLatin1String(dependency)), qPrintable(depends));

        QVERIFY(morvatest::runToEnd(
            QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), package}, ReadPackageBoundMs, &out));
        const QString contents = QString::fromUtf8(out);
        for (const char *path : {"./usr/bin/morva", "./usr/lib/morva/ediabaslib/libapi64.so",
                 "./usr/share/morva/ecu/MSV70.prg", "./usr/share/applications/morva.desktop",
                 "./usr/share/icons/hicolor/scalable/apps/morva.svg"})
            QVERIFY2(contents.contains(QLatin1String(path)), path);
        QVERIFY2(!contents.contains(QStringLiteral("tst_")), "a test program in the package");

        // The stand-in's configuration names the ECUs where the package puts them.
        const QString root = folder.filePath(QStringLiteral("root"));
        QVERIFY(morvatest::runToEnd(QStringLiteral("dpkg-deb"),
            {QStringLiteral("-x"), package, root}, ReadPackageBoundMs, &out));
        QVERIFY(morvatest::readWholeFile(
            QDir(root).filePath(QStringLiteral("usr/lib/morva/ediabaslib/EdiabasLib.config")))
                    .contains(R"(key="EcuPath" value="/usr/share/morva/ecu")"));
    }
};

QTEST_GUILESS_MAIN(TestInstallPackage)
#include "tst_installpackage.moc"
