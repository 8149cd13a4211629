// The Debian package as a packager gets it: `cpack -G DEB` gives a package with the program, the
// stand-in, the shared files, the desktop entry and icon and the Debian 12 dependencies, which
// lintian accepts without an error or a warning; its AppStream data, desktop entry, manual page and
// bash completion are read by the tools that read them, and every file has the mode Debian asks
// whatever the umask of the one who packs. (The install into a prefix and a run of it:
// tst_install.)

#include "boundedrun.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The bounds of the waits of one function add up to at most Qt Test's watchdog of a function (five
// minutes, stretched like them), and those of all to less than the test's CTest time-out
// (tests/shell/CMakeLists.txt): the package 240 s and unpacking it 20 s; lintian 180 s; the other
// reads and tools 9 x 20 s.
constexpr int PackageBoundMs = 240000;
constexpr int LintianBoundMs = 180000;
constexpr int ReadPackageBoundMs = 20000;

// One entry of `dpkg-deb -c`: "drwxr-xr-x root/root 0 2026-06-02 12:00 ./usr/".
struct PackageEntry
{
    QString mode;
    QString owner;
    QString path;
};

QList<PackageEntry> packageEntries(const QString &listing)
{
    static const QRegularExpression line(
        QStringLiteral("^(\\S{10})\\s+(\\S+)\\s+\\d+\\s+\\S+\\s+\\S+\\s+(\\./\\S*)"),
        QRegularExpression::MultilineOption);
    QList<PackageEntry> entries;
    for (auto match = line.globalMatch(listing); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        entries.append({found.captured(1), found.captured(2), found.captured(3)});
    }
    return entries;
}

// The option names (--help, -h ...) a text states.
QSet<QString> optionNames(const QString &text)
{
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[a-z][a-z-]*)"));
    QSet<QString> names;
    for (auto match = option.globalMatch(text); match.hasNext();)
        names.insert(match.next().captured(1));
    return names;
}

} // namespace

class TestInstallPackage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString m_package;
    QString m_root;

    QString rootPath(const QString &path) const { return QDir(m_root).filePath(path); }

private slots:
    // Packed under umask 002, as by a user whose group may write his files: the modes inside the
    // package must not follow it.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QByteArray out;
        QVERIFY2(morvatest::runToEnd(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("umask 002 && exec \"$0\" \"$@\""),
                         QStringLiteral(MORVA_CPACK_COMMAND), QStringLiteral("-G"),
                         QStringLiteral("DEB"), QStringLiteral("-B"), m_folder.path(),
                         QStringLiteral("--config"),
                         QStringLiteral(MORVA_BUILD_DIR "/CPackConfig.cmake")},
                     PackageBoundMs, &out, QStringLiteral(MORVA_BUILD_DIR)),
            out.constData());
        const QStringList packages = QDir(m_folder.path()).entryList({QStringLiteral("*.deb")});
        QCOMPARE(packages.size(), 1);
        m_package = m_folder.filePath(packages.first());
        QVERIFY2(packages.first().startsWith(QStringLiteral("morva_" MORVA_EXPECTED_VERSION)),
            qPrintable(packages.first()));
        m_root = m_folder.filePath(QStringLiteral("root"));
        QVERIFY2(morvatest::runToEnd(QStringLiteral("dpkg-deb"),
                     {QStringLiteral("-x"), m_package, m_root}, ReadPackageBoundMs, &out),
            out.constData());
    }

    void debianPackage()
    {
        QByteArray out;
        QVERIFY(morvatest::runToEnd(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), m_package},
            ReadPackageBoundMs, &out));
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
        // What the installed --translate's Translation Manager needs (lconvert) is recommended,
        // not pulled into every installation.
        // So are what the program loads or starts by name for a feature: Qt's PostgreSQL driver
        // (the session server) and xdg-open (the browser pages).
        for (const char *recommended : {"qt6-l10n-tools", "libqt6sql6-psql", "xdg-utils"})
            QVERIFY2(info.contains(QRegularExpression(
                         QStringLiteral("^ Recommends: .*") + QLatin1String(recommended),
                         QRegularExpression::MultilineOption)),
                qPrintable(info));

        QVERIFY(morvatest::runToEnd(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_package},
            ReadPackageBoundMs, &out));
        const QString contents = QString::fromUtf8(out);
        for (const char *path : {"./usr/bin/morva", "./usr/lib/morva/ediabaslib/libapi64.so",
                 "./usr/share/morva/ecu/MSV70.prg", "./usr/share/applications/morva.desktop",
                 "./usr/share/icons/hicolor/scalable/apps/morva.svg",
                 "./usr/share/man/man1/morva.1.gz", "./usr/share/bash-completion/completions/morva",
                 "./usr/share/doc/morva/copyright", "./usr/share/doc/morva/changelog.gz"})
            QVERIFY2(contents.contains(QLatin1String(path)), path);
        QVERIFY2(!contents.contains(QStringLiteral("tst_")), "a test program in the package");

        // The stand-in's configuration names the ECUs where the package puts them.
        QVERIFY(morvatest::readWholeFile(
            rootPath(QStringLiteral("usr/lib/morva/ediabaslib/EdiabasLib.config")))
                    .contains(R"(key="EcuPath" value="/usr/share/morva/ecu")"));
    }

    // Folders and programs 0755, every other file 0644, all root's: what Debian's policy asks.
    void fileModes()
    {
        QByteArray out;
        QVERIFY(morvatest::runToEnd(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_package},
            ReadPackageBoundMs, &out));
        const QList<PackageEntry> entries = packageEntries(QString::fromUtf8(out));
        QVERIFY2(entries.size() > 20, out.constData());
        const QStringList programs{
            QStringLiteral("./usr/bin/morva"), QStringLiteral("./usr/lib/morva/morva-scripthost")};
        int programsSeen = 0;
        for (const PackageEntry &entry : entries) {
            QString expected = QStringLiteral("-rw-r--r--");
            if (entry.path.endsWith(QLatin1Char('/'))) {
                expected = QStringLiteral("drwxr-xr-x");
            } else if (programs.contains(entry.path)) {
                expected = QStringLiteral("-rwxr-xr-x");
                ++programsSeen;
            }
            QVERIFY2(entry.mode == expected,
                qPrintable(
                    QStringLiteral("%1 %2, expected %3").arg(entry.mode, entry.path, expected)));
            QVERIFY2(entry.owner == QLatin1String("root/root"), qPrintable(entry.path));
        }
        QCOMPARE(programsSeen, int(programs.size()));
    }

    // The package as a Debian packager checks it: no error and no warning, and no override
    // hides one.
    void lintian()
    {
        QByteArray out;
        const bool passed = morvatest::runToEnd(QStringLiteral("lintian"),
            {QStringLiteral("-I"), QStringLiteral("--fail-on"), QStringLiteral("error,warning"),
                QStringLiteral("--show-overrides"), QStringLiteral("--tag-display-limit"),
                QStringLiteral("0"), m_package},
            LintianBoundMs, &out);
        const QString report = QString::fromUtf8(out);
        static const QRegularExpression tag(
            QStringLiteral("^[EW]: morva"), QRegularExpression::MultilineOption);
        QVERIFY2(!tag.match(report).hasMatch(), qPrintable(report));
        QVERIFY2(passed, qPrintable(report));
        // Its informational tags too (-I): none says a binary lacks a hardening.
        static const QRegularExpression hardening(
            QStringLiteral("^[EWI]: morva.*hardening-"), QRegularExpression::MultilineOption);
        QVERIFY2(!hardening.match(report).hasMatch(), qPrintable(report));
        // The one override (packaging/lintian-overrides, with its reason) is the script host's
        // fortified calls, all proven safe when compiled; it hides nothing else.
        static const QRegularExpression overridden(
            QStringLiteral("^O: .*$"), QRegularExpression::MultilineOption);
        for (auto match = overridden.globalMatch(report); match.hasNext();) {
            const QString line = match.next().captured();
            QVERIFY2(line.contains(QLatin1String(
                         "hardening-no-fortify-functions [usr/lib/morva/morva-scripthost]")),
                qPrintable(line));
        }
    }

    // Every shipped ELF file built with Debian's hardening: bound at load (BIND_NOW), read-only
    // after relocation, position independent, and the C library's checked calls where the code
    // calls a function that has one (_FORTIFY_SOURCE); the same flags dpkg-buildflags gives.
    void hardenedBinaries_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("checkedCalls");
        QTest::newRow("morva") << QStringLiteral("usr/bin/morva") << true << true;
        // Each of the host's fortifiable calls is proven safe when compiled, so none is left to
        // check at run time (packaging/lintian-overrides).
        QTest::newRow("morva-scripthost")
            << QStringLiteral("usr/lib/morva/morva-scripthost") << true << false;
        QTest::newRow("libapi64.so")
            << QStringLiteral("usr/lib/morva/ediabaslib/libapi64.so") << false << true;
    }

    void hardenedBinaries()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        QFETCH(bool, checkedCalls);
        QByteArray dynamic;
        QVERIFY2(morvatest::runToEnd(QStringLiteral("readelf"),
                     {QStringLiteral("--wide"), QStringLiteral("--dynamic"), rootPath(path)},
                     ReadPackageBoundMs, &dynamic),
            dynamic.constData());
        QVERIFY2(dynamic.contains("(BIND_NOW)") || dynamic.contains("Flags: NOW"), dynamic.constData());
        if (executable)
            QVERIFY2(dynamic.contains("PIE"), dynamic.constData());
        QByteArray headers;
        QVERIFY2(morvatest::runToEnd(QStringLiteral("readelf"),
                     {QStringLiteral("--wide"), QStringLiteral("--program-headers"), rootPath(path)},
                     ReadPackageBoundMs, &headers),
            headers.constData());
        QVERIFY2(headers.contains("GNU_RELRO"), headers.constData());
        QByteArray symbols;
        QVERIFY2(morvatest::runToEnd(QStringLiteral("readelf"),
                     {QStringLiteral("--wide"), QStringLiteral("--dyn-syms"), rootPath(path)},
                     ReadPackageBoundMs, &symbols),
            symbols.constData());
        static const QRegularExpression fortified(QStringLiteral("\\b__\\w+_chk\\b"));
        QCOMPARE(fortified.match(QString::fromLatin1(symbols)).hasMatch(), checkedCalls);
        if (executable) // the stack protector's guard, in a program that has arrays on its stack
            QVERIFY2(symbols.contains("__stack_chk_fail"), qPrintable(path));
    }

    // The flags the build hardens with are Debian's own: every flag dpkg-buildflags gives for a
    // package with all hardening on is in the build's compile and link lines (the optimisation,
    // the debug information and the prefix map, which the build sets itself, aside).
    void buildUsesDebiansFlags()
    {
        const QByteArray commands = morvatest::readWholeFile(
            QStringLiteral(MORVA_BUILD_DIR "/compile_commands.json"));
        QVERIFY(!commands.isEmpty());
        QByteArray link = morvatest::readWholeFile(QStringLiteral(MORVA_BUILD_DIR "/build.ninja"));
        QVERIFY(!link.isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DEB_BUILD_MAINT_OPTIONS"), QStringLiteral("hardening=+all"));
        for (const char *kind : {"CPPFLAGS", "CXXFLAGS", "LDFLAGS"}) {
            QProcess flags;
            flags.setProcessEnvironment(environment);
            flags.start(QStringLiteral("dpkg-buildflags"), {QStringLiteral("--get"), QLatin1String(kind)});
            QVERIFY(flags.waitForFinished(morvatest::waitBound(ReadPackageBoundMs)));
            const QStringList wanted = QString::fromUtf8(flags.readAllStandardOutput())
                                           .split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QVERIFY2(!wanted.isEmpty(), kind);
            for (QString flag : wanted) {
                flag = flag.trimmed();
                if (flag == QLatin1String("-g") || flag.startsWith(QLatin1String("-O"))
                    || flag.startsWith(QLatin1String("-ffile-prefix-map=")))
                    continue;
                if (flag.startsWith(QLatin1String("-D")))
                    flag = flag.mid(2);
                // "-Wl,-z,relro" is written as CMake's LINKER: spelling, "-Xlinker -z -Xlinker relro".
                if (flag.startsWith(QLatin1String("-Wl,-z,"))) {
                    const QByteArray spelled = "-Xlinker -z -Xlinker " + flag.mid(7).toUtf8();
                    QVERIFY2(link.contains(spelled) || link.contains(flag.toUtf8()), qPrintable(flag));
                    continue;
                }
                QVERIFY2(commands.contains(flag.toUtf8()), qPrintable(flag));
            }
        }
    }

    // Every file the build embeds from outside the source tree (the fonts taken from Debian's
    // packages) is named in the shipped copyright file by the name the program carries it under.
    // (tst_appstartup checks the same from the resources a linked program holds.)
    void copyrightNamesEveryEmbeddedFile()
    {
        const QByteArray copyright = morvatest::readWholeFile(rootPath(QStringLiteral("usr/share/doc/morva/copyright")));
        QVERIFY(!copyright.isEmpty());
        static const QRegularExpression resource(QStringLiteral("<qresource prefix=\"([^\"]*)\">(.*?)</qresource>"),
            QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression outsideFile(QStringLiteral("<file alias=\"([^\"]+)\">(/usr/[^<]+)</file>"));
        int named = 0;
        for (QDirIterator it(QStringLiteral(MORVA_BUILD_DIR "/src"), {QStringLiteral("*.qrc")}, QDir::Files | QDir::Hidden,
                 QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString qrc = QString::fromUtf8(morvatest::readWholeFile(it.next()));
            for (auto block = resource.globalMatch(qrc); block.hasNext();) {
                const QRegularExpressionMatch found = block.next();
                QString prefix = found.captured(1);
                if (!prefix.endsWith(QLatin1Char('/')))
                    prefix += QLatin1Char('/');
                for (auto file = outsideFile.globalMatch(found.captured(2)); file.hasNext();) {
                    const QString name = QStringLiteral(":") + prefix + file.next().captured(1);
                    QVERIFY2(copyright.contains(name.toUtf8()), qPrintable(name + QStringLiteral(" is not in the copyright file")));
                    ++named;
                }
            }
        }
        QVERIFY(named >= 11);
    }

    // Reproducible: no shipped file carries the folder of the sources or of the build (__FILE__
    // in the log calls, a build-tree path of a helper program, debug information).
    void noBuildFolderInAnyFile()
    {
        const QByteArray source = QDir(QStringLiteral(MORVA_SOURCE_DIR)).absolutePath().toUtf8();
        const QByteArray build = QDir(QStringLiteral(MORVA_BUILD_DIR)).absolutePath().toUtf8();
        int files = 0;
        for (QDirIterator it(m_root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            const QByteArray bytes = morvatest::readWholeFile(path);
            ++files;
            QVERIFY2(!bytes.contains(source), qPrintable(path + QStringLiteral(" names ") + QString::fromUtf8(source)));
            QVERIFY2(!bytes.contains(build), qPrintable(path + QStringLiteral(" names ") + QString::fromUtf8(build)));
        }
        QVERIFY(files > 20);
    }

    // What a software centre reads: valid, naming the desktop entry the package ships, a
    // screenshot and this version among its releases.
    void appStreamMetadata()
    {
        const QDir folder(rootPath(QStringLiteral("usr/share/metainfo")));
        const QStringList files = folder.entryList({QStringLiteral("*.metainfo.xml")});
        QCOMPARE(files.size(), 1);
        const QString path = folder.filePath(files.first());
        QByteArray out;
        QVERIFY2(morvatest::runToEnd(QStringLiteral("appstreamcli"),
                     {QStringLiteral("validate"), QStringLiteral("--no-net"),
                         QStringLiteral("--explain"), path},
                     ReadPackageBoundMs, &out),
            out.constData());
        const QByteArray metadata = morvatest::readWholeFile(path);
        QVERIFY(metadata.contains("<launchable type=\"desktop-id\">morva.desktop</launchable>"));
        QVERIFY(QFile::exists(rootPath(QStringLiteral("usr/share/applications/morva.desktop"))));
        QVERIFY(metadata.contains("<release version=\"" MORVA_EXPECTED_VERSION "\""));
        QVERIFY(QRegularExpression(QStringLiteral("<image>https://[^<]+\\.png</image>"))
                    .match(QString::fromUtf8(metadata))
                    .hasMatch());
    }

    void desktopEntry()
    {
        QByteArray out;
        QVERIFY2(morvatest::runToEnd(QStringLiteral("desktop-file-validate"),
                     {rootPath(QStringLiteral("usr/share/applications/morva.desktop"))},
                     ReadPackageBoundMs, &out),
            out.constData());
        // Its hints and warnings leave the status at 0.
        QVERIFY2(out.trimmed().isEmpty(), out.constData());
    }

    // The page renders without a warning of the formatter and states every option the program's
    // help states, no more and no fewer.
    void manualPage()
    {
        QProcess man;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        environment.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        man.setProcessEnvironment(environment);
        man.start(QStringLiteral("man"),
            {QStringLiteral("--warnings"), QStringLiteral("-l"),
                rootPath(QStringLiteral("usr/share/man/man1/morva.1.gz"))});
        QVERIFY(man.waitForFinished(morvatest::waitBound(ReadPackageBoundMs)));
        const QString page = QString::fromUtf8(man.readAllStandardOutput());
        const QString warnings = QString::fromUtf8(man.readAllStandardError());
        QCOMPARE(man.exitCode(), 0);
        QVERIFY2(warnings.trimmed().isEmpty(), qPrintable(warnings));
        QVERIFY2(page.contains(QStringLiteral("morva - diagnose BMW vehicles")), qPrintable(page));
        QVERIFY2(page.contains(QStringLiteral(MORVA_EXPECTED_VERSION)), qPrintable(page));

        QByteArray help;
        QVERIFY2(morvatest::runToEnd(rootPath(QStringLiteral("usr/bin/morva")),
                     {QStringLiteral("--help")}, ReadPackageBoundMs, &help),
            help.constData());
        const QSet<QString> helpOptions = optionNames(QString::fromUtf8(help));
        QVERIFY2(helpOptions.contains(QStringLiteral("--log-level")), help.constData());
        QCOMPARE(optionNames(page), helpOptions);
    }

    // The installed completion offers the options and the values of --log-level, in both of its
    // spellings, run by bash itself.
    void bashCompletion()
    {
        const QString script
            = rootPath(QStringLiteral("usr/share/bash-completion/completions/morva"));
        const QString run = QStringLiteral(
            "source \"$0\" || exit 3\n"
            "complete -p morva >/dev/null || exit 4\n"
            "offer() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _morva;"
            " echo \"${COMPREPLY[*]}\"; }\n"
            "offer morva --p\n"
            "offer morva --log-level ''\n"
            "offer morva --log-level = d\n"
            "offer morva sim\n");
        QByteArray out;
        QVERIFY2(morvatest::runToEnd(QStringLiteral("bash"),
                     {QStringLiteral("--norc"), QStringLiteral("-c"), run, script},
                     ReadPackageBoundMs, &out),
            out.constData());
        QCOMPARE(QString::fromUtf8(out).split(QLatin1Char('\n')),
            QStringList(
                {QStringLiteral("--portable"), QStringLiteral("trace debug info warn error off"),
                    QStringLiteral("debug"), QStringLiteral("simulation"), QString()}));
    }
};

QTEST_GUILESS_MAIN(TestInstallPackage)
#include "tst_installpackage.moc"
