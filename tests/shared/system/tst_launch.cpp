// Word splitting of command lines, and real detached launches.

#include "cp932.h"
#include "linux_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Checks the splitting of a command line into words, then real launches built on it. The splitting
// cases are rows of a table and start no process. The launch tests run shell scripts in a
// temporary folder and learn the outcome from files those scripts write, since a detached program
// gives the test no exit to wait for. The last pair of methods feeds lines that must start nothing
// and checks the fields of the result.
class TestLaunch : public QObject {
    Q_OBJECT

private slots:
    void splitsLikeTheShell_data();
    void splitsLikeTheShell();
    void launchedProgramOutlivesItsLauncher();
    void convertsCp932Arguments();
    void startsNothingForBadCommandLines_data();
    void startsNothingForBadCommandLines();
};

void TestLaunch::splitsLikeTheShell_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("valid");
    const QStringList none;
    QTest::newRow("plain words") << "prog a b" << QStringList{"prog", "a", "b"} << true;
    QTest::newRow("runs of blanks and tabs") << "  prog \t a   b  " << QStringList{"prog", "a", "b"} << true;
    QTest::newRow("quotes keep blanks") << "prog 'a b' \"c  d\"" << QStringList{"prog", "a b", "c  d"} << true;
    QTest::newRow("empty arguments kept") << "prog '' \"\" x" << QStringList{"prog", "", "", "x"} << true;
    QTest::newRow("backslash escapes a blank") << "prog a\\ b" << QStringList{"prog", "a b"} << true;
    // The C++ literal stands for a backslash followed by a real newline; both vanish, so a and b
    // meet in one word.
    QTest::newRow("backslash-newline joins") << "prog a\\\nb" << QStringList{"prog", "ab"} << true;
    QTest::newRow("adjacent pieces make one word") << "pre\"mid\"'post'" << QStringList{"premidpost"} << true;
    QTest::newRow("nothing escapes in single quotes") << "prog 'a\\b\\'" << QStringList{"prog", "a\\b\\"} << true;
    QTest::newRow("double quotes escape only \"\\$`")
        << "prog \"a\\\"b\\\\c\\d\\$e\"" << QStringList{"prog", "a\"b\\c\\d$e"} << true;
    QTest::newRow("no expansion, no operators")
        << "prog $HOME ~ *.txt `id` a|b;c >out #x"
        << QStringList{"prog", "$HOME", "~", "*.txt", "`id`", "a|b;c", ">out", "#x"} << true;
    QTest::newRow("a DOS path loses its backslashes") << "C:\\TOOLS\\X.EXE" << QStringList{"C:TOOLSX.EXE"} << true;
    // No words is still a valid split: an empty list, as opposed to the missing value of the
    // unbalanced rows below.
    QTest::newRow("empty") << "" << none << true;
    QTest::newRow("blanks only") << "  \t " << none << true;
    QTest::newRow("unbalanced single quote") << "prog 'a" << none << false;
    // The second quote is escaped and so belongs to the word, which leaves the first one open.
    QTest::newRow("unbalanced double quote") << "prog \"a\\\"" << none << false;
    QTest::newRow("trailing backslash") << "prog a\\" << none << false;
}

void TestLaunch::splitsLikeTheShell()
{
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QFETCH(bool, valid);
    const std::optional<QStringList> split = tovanel::splitCommandLine(line);
    QCOMPARE(split.has_value(), valid);
    // An invalid line has no list, and dereferencing an empty optional is undefined behaviour.
    if (valid)
        QCOMPARE(*split, words);
}

void TestLaunch::launchedProgramOutlivesItsLauncher()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The child waits until its launcher has gone, then writes where it runs.
    const QByteArray line = "/bin/sh -c 'until [ -e go ]; do sleep 0.05; done; pwd > \"marker file\"'";
    QProcess launcher;
    // The script's relative names "go" and "marker file" resolve here only if the launched program
    // inherits the launcher's working directory.
    launcher.setWorkingDirectory(dir.path());
    launcher.start(QStringLiteral(TOVANEL_LAUNCH_HELPER), {QString::fromLatin1(line)});
    QVERIFY(launcher.waitForFinished(30000));
    QCOMPARE(launcher.exitCode(), 0);
    // The helper prints the pid and the program name separated by one blank.
    const QList<QByteArray> out = launcher.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(out.value(1), QByteArray("/bin/sh")); // the name, never the options
    QVERIFY(out.value(0).toLongLong() > 0);

    // Made only after the launcher has exited, so a marker can come only from a child that
    // survived it.
    QFile go(dir.filePath(QStringLiteral("go")));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QFile marker(dir.filePath(QStringLiteral("marker file")));
    // The shell creates the marker empty before pwd writes to it, so the wait is for content, not
    // for existence.
    QTRY_VERIFY_WITH_TIMEOUT(marker.size() > 0, 30000);
    QVERIFY(marker.open(QIODevice::ReadOnly));
    // The canonical path is compared because the temporary folder may itself be reached through a
    // symbolic link.
    QCOMPARE(QString::fromLocal8Bit(marker.readAll().trimmed()), QFileInfo(dir.path()).canonicalFilePath());
}

void TestLaunch::convertsCp932Arguments()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("通信.sh"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Writing to a temporary name and renaming it makes "out" appear complete, so the test may
    // read it as soon as it exists.
    file.write("#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > \"$3.tmp\" && mv \"$3.tmp\" \"$3\"\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString out = dir.filePath(QStringLiteral("out"));

    // The script receives three arguments: the Japanese text, an empty one and the output path.
    // Both paths are quoted so that blanks in the temporary folder's name cannot split them.
    const std::optional<QByteArray> line =
        tovanel::cp932::encode(QStringLiteral("'%1' 漢字～ '' '%2'").arg(script, out));
    QVERIFY(line);
    tovanel::LinuxSystemServices services;
    const tovanel::LaunchResult result = services.LaunchProgram(*line);
    QVERIFY2(result.started, qPrintable(result.error));
    QCOMPARE(result.program, script);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 30000);
    QFile written(out);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Nothing follows the bar because the second argument was empty; had it been dropped, the
    // output path would have moved into its place.
    QCOMPARE(QString::fromUtf8(written.readAll()), QStringLiteral("漢字～|"));
}

void TestLaunch::startsNothingForBadCommandLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("program");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("blank") << QByteArray("   ") << QString();
    QTest::newRow("unbalanced quote") << QByteArray("/bin/touch 'x") << QString();
    // This line splits without error, but its first word is empty and so names no program.
    QTest::newRow("empty program word") << QByteArray("'' x") << QString();
    // The program is still reported when it cannot be started, while its arguments must stay out
    // of the error text.
    QTest::newRow("missing program") << QByteArray("/nonexistent/prog --password=secret")
                                     << QStringLiteral("/nonexistent/prog");
}

void TestLaunch::startsNothingForBadCommandLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, program);
    tovanel::LinuxSystemServices services;
    const tovanel::LaunchResult result = services.LaunchProgram(line);
    QVERIFY(!result.started);
    QCOMPARE(result.pid, 0);
    QCOMPARE(result.program, program);
    QVERIFY(!result.error.isEmpty());
    QVERIFY(!result.error.contains(QLatin1String("secret")));
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
