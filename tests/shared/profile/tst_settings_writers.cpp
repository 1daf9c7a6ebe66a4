// Several processes writing the settings file at once: no key may be lost and
// a reader must never see a torn file; and a saver killed at any moment
// leaves one whole save. The writers are this test binary, started again
// with --writer or --saver.

#include "profile_file.h"
#include "settings_file.h"
#include "settings_load.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <signal.h>

namespace {

constexpr int Writers = 4;
constexpr int KeysPerWriter = 60;

QByteArray writerKey(int writer, int n)
{
    return "W" + QByteArray::number(writer) + "K" + QByteArray::number(n);
}

// Each writer adds its own keys to one shared section and rewrites a counter
// of its own in another, so that every write is a read-modify-rename of a
// file the others change too.
int runWriter(const QString &path, int writer)
{
    for (int n = 0; n < KeysPerWriter; ++n) {
        if (!tovanel::profile::writeString(path, "Options", writerKey(writer, n), QByteArray::number(n))
            || !tovanel::profile::writeString(path, "Week", "Count" + QByteArray::number(writer),
                                              QByteArray::number(n))) {
            std::fprintf(stderr, "writer %d: write %d failed\n", writer, n);
            return 1;
        }
    }
    return 0;
}

// Two records that differ in every key.
tovanel::Settings savedRecord(int which)
{
    tovanel::Settings s;
    s.File = which ? "/usr/bin/minicom -D /dev/ttyS1" : "/usr/bin/cu -l /dev/ttyS0";
    s.StartHour = qint16(which ? 1 : 4);
    s.StartMinute = qint16(which ? 15 : 0);
    s.EndHour = qint16(which ? 2 : 7);
    s.EndMinute = qint16(which ? 45 : 30);
    s.IdleMinutes = qint16(which ? 180 : 30);
    s.QuitTime = qint16(which ? 5 : 10);
    s.ComPort = which ? "COM2" : "COM1";
    s.Monday = s.Tuesday = s.Wednesday = s.Thursday = s.Friday = s.Saturday = s.Sunday = which == 0;
    s.Visible = which == 0;
    return s;
}

// Saves the two records by turns until it is killed.
int runSaver(const QString &path)
{
    const tovanel::SettingsFile file(path);
    for (int n = 0;; ++n)
        tovanel::SaveSettings(savedRecord(n % 2), file);
}

} // namespace

class TestSettingsWriters : public QObject {
    Q_OBJECT

private slots:
    void concurrentWritersLoseNothing();
    void killedSaveLeavesOneWholeRecord();
};

void TestSettingsWriters::concurrentWritersLoseNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("Tovanel.Ini");
    QVERIFY(tovanel::profile::writeString(path, "HiddenFunction", "IosFile", "keep"));

    QList<QProcess *> writers;
    for (int w = 0; w < Writers; ++w) {
        auto *p = new QProcess(this);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--writer"), path, QString::number(w)});
        writers << p;
    }

    // While they run, every read sees a whole file: it starts with the first
    // section and ends with a line ending.
    int reads = 0;
    auto running = [&] {
        for (QProcess *p : writers) {
            if (p->state() != QProcess::NotRunning)
                return true;
        }
        return false;
    };
    for (QProcess *p : writers)
        QVERIFY2(p->waitForStarted(60000), qPrintable(p->errorString()));
    while (running()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.startsWith("[HiddenFunction]\r\nIosFile=keep\r\n"));
        QVERIFY(content.endsWith("\r\n"));
        ++reads;
        for (QProcess *p : writers) {
            if (p->state() != QProcess::NotRunning)
                p->waitForFinished(2);
        }
    }

    for (QProcess *p : writers) {
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    for (int w = 0; w < Writers; ++w) {
        for (int n = 0; n < KeysPerWriter; ++n)
            QCOMPARE(tovanel::profile::lookup(content, "Options", writerKey(w, n)), QByteArray::number(n));
        QCOMPARE(tovanel::profile::lookup(content, "Week", "Count" + QByteArray::number(w)),
                 QByteArray::number(KeysPerWriter - 1));
    }
    QCOMPARE(tovanel::profile::lookup(content, "HiddenFunction", "IosFile"), QByteArray("keep"));
    QCOMPARE(content.count("[Options]"), 1);
    QCOMPARE(content.count("[Week]"), 1);
    QCOMPARE(content.count('\n'), 3 + Writers * KeysPerWriter + 1 + Writers);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Tovanel.Ini"});
    qInfo("%d reads while writing", reads);
}

// A saver killed with SIGKILL at a moment of chance, many times: the file
// then holds one record or the other, whole, never a window from one save
// and an end from the other.
void TestSettingsWriters::killedSaveLeavesOneWholeRecord()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("Tovanel.Ini");
    const tovanel::SettingsFile file(path);
    tovanel::SaveSettings(savedRecord(0), file);

    constexpr int Kills = 100;
    int mixed = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        QProcess saver;
        saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        saver.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--saver"), path});
        QVERIFY2(saver.waitForStarted(60000), qPrintable(saver.errorString()));
        // Each save takes about a millisecond: the kill falls anywhere in one.
        QTest::qSleep(int(QRandomGenerator::global()->bounded(5, 40)));
        ::kill(pid_t(saver.processId()), SIGKILL);
        QVERIFY(saver.waitForFinished(60000));
        const tovanel::Settings now = tovanel::LoadSettings(tovanel::Reader::SettingsEditor, file);
        if (now != savedRecord(0) && now != savedRecord(1))
            ++mixed;
    }
    QCOMPARE(mixed, 0);
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--writer") == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    if (argc == 3 && std::strcmp(argv[1], "--saver") == 0)
        return runSaver(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestSettingsWriters test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_writers.moc"
