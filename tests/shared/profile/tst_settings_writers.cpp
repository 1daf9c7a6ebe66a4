// Several processes writing the settings file at once: no key may be lost and
// a reader must never see a torn file. The writers are this test binary,
// started again with --writer.

#include "profile_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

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

} // namespace

class TestSettingsWriters : public QObject {
    Q_OBJECT

private slots:
    void concurrentWritersLoseNothing();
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

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--writer") == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    QCoreApplication app(argc, argv);
    TestSettingsWriters test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_writers.moc"
