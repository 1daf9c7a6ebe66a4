// ./run.sh, the guide's first command, on a copy of it with stand-ins for
// cmake, dpkg-query and apt-get that only record their calls: a wrong
// argument is refused before anything is installed or built, the build takes
// its number of jobs from TOVANEL_JOBS and builds every program the guide
// names, and the program started is a stand-in too (no window opens).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Stops at the first step that fails and returns false. The file is closed on return, so the
// script is completely written before anything runs it, and the owner's execute bit lets it be
// found through PATH.
bool writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// QFile::copy will not overwrite, hence the removal first; its result is ignored because the
// target may not exist. The copy keeps the source's permissions, which run.sh needs to be started
// directly.
bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

class TestRunScript : public QObject {
    Q_OBJECT

private slots:
    void buildsAndStarts_data();
    void buildsAndStarts();
};

void TestRunScript::buildsAndStarts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("jobs"); // TOVANEL_JOBS; "-" for unset
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // what stderr must hold
    QTest::addColumn<QStringList>("calls"); // the stand-ins' log, in order; empty: nothing ran

    const QString configure = QStringLiteral("cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF");
    auto build = [](const QString &jobs) {
        return QStringLiteral("cmake --build build -j %1 --target tovanel tovconf tovanel-check tovanel-wake").arg(jobs);
    };
    const QString packages = QStringLiteral("dpkg-query");
    const QString usage = QStringLiteral("usage: ./run.sh [settings|watcher]\n");

    // The refused rows expect exit code 2 and an empty log. An error text ending in a newline is
    // compared whole, any other is only searched for.
    QTest::newRow("a misspelt program") << QStringList{"settngs"} << "-" << 2 << usage << QStringList{};
    QTest::newRow("two programs") << QStringList{"watcher", "settings"} << "-" << 2 << usage << QStringList{};
    QTest::newRow("jobs not a number") << QStringList{} << "many" << 2 << "TOVANEL_JOBS" << QStringList{};
    QTest::newRow("jobs zero") << QStringList{"watcher"} << "0" << 2 << "TOVANEL_JOBS" << QStringList{};
    QTest::newRow("the editor, every core") << QStringList{} << "-" << 0 << ""
                                            << QStringList{packages, configure, build(QStringLiteral("7")),
                                                           QStringLiteral("started build/settings/tovconf")};
    QTest::newRow("the watcher, three jobs") << QStringList{"watcher"} << "3" << 0 << ""
                                             << QStringList{packages, configure, build(QStringLiteral("3")),
                                                            QStringLiteral("started build/watcher/tovanel")};
}

void TestRunScript::buildsAndStarts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, jobs);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFETCH(QStringList, calls);

    QTemporaryDir dir;
    const QDir tree(dir.path());
    QVERIFY(tree.mkpath(QStringLiteral("tree/tools")) && tree.mkpath(QStringLiteral("bin")));
    const QString source = QStringLiteral(TOVANEL_SOURCE_DIR);
    QVERIFY(copyFile(source + QStringLiteral("/run.sh"), tree.filePath(QStringLiteral("tree/run.sh"))));
    QVERIFY(copyFile(source + QStringLiteral("/tools/deps.sh"), tree.filePath(QStringLiteral("tree/tools/deps.sh"))));
    const QString log = tree.filePath(QStringLiteral("calls"));

    // Every package reads as installed; cmake's build leaves stand-ins for
    // the programs, which only say that they were started.
    QVERIFY(writeScript(tree.filePath(QStringLiteral("bin/dpkg-query")),
                        "#!/bin/sh\ngrep -qx dpkg-query \"$CALLS\" 2>/dev/null || echo dpkg-query >> \"$CALLS\"\n"
                        "printf 'install ok installed'\n"));
    for (const char *tool : {"apt-get", "sudo"})
        QVERIFY(writeScript(tree.filePath(QStringLiteral("bin/") + QLatin1String(tool)),
                            QByteArray("#!/bin/sh\necho \"") + tool + " $*\" >> \"$CALLS\"\n"));
    QVERIFY(writeScript(tree.filePath(QStringLiteral("bin/nproc")), "#!/bin/sh\necho 7\n"));
    // With --build it writes the two programs under build/ in the directory it runs in. The inner
    // printf fills %s with the program's path but leaves $CALLS as text, to be expanded when that
    // program starts and logs, for example, "started build/watcher/tovanel".
    QVERIFY(writeScript(tree.filePath(QStringLiteral("bin/cmake")),
                        "#!/bin/sh\necho \"cmake $*\" >> \"$CALLS\"\n"
                        "if [ \"$1\" = --build ]; then\n"
                        "    mkdir -p build/watcher build/settings\n"
                        "    for program in build/watcher/tovanel build/settings/tovconf; do\n"
                        "        printf '#!/bin/sh\\necho \"started %s\" >> \"$CALLS\"\\n' \"$program\" > \"$program\"\n"
                        "        chmod +x \"$program\"\n"
                        "    done\n"
                        "fi\n"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), tree.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
    env.insert(QStringLiteral("CALLS"), log);
    // Removed first so a value set in the tester's own environment cannot reach the "-" rows.
    env.remove(QStringLiteral("TOVANEL_JOBS"));
    if (jobs != QLatin1String("-"))
        env.insert(QStringLiteral("TOVANEL_JOBS"), jobs);
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(tree.filePath(QStringLiteral("tree")));
    run.start(QStringLiteral("./run.sh"), arguments);
    QVERIFY(run.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == exitCode, qPrintable(err));
    // A row with no expected error needs stderr to be completely empty; a fragment such as
    // TOVANEL_JOBS must appear in a message of exactly one line.
    if (error.isEmpty())
        QVERIFY2(err.isEmpty(), qPrintable(err));
    else if (error.endsWith(u'\n'))
        QCOMPARE(err, error);
    else
        QVERIFY2(err.contains(error) && err.count(u'\n') == 1, qPrintable(err));

    QFile recorded(log);
    QStringList made;
    if (recorded.open(QIODevice::ReadOnly))
        made = QString::fromLocal8Bit(recorded.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(made, calls);
}

QTEST_GUILESS_MAIN(TestRunScript)
#include "tst_run_script.moc"
