// The [Watch] section over real files: defaults, unusable values, the names
// of Process, and a save that writes only what changed.

#include "settings_file.h"
#include "settings_load.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using tovanel::JobCheckSettings;
using tovanel::SettingsFile;

namespace {

// A file that can't be opened reads as empty, so the result can't tell a missing file from an
// empty one; a test that cares about the difference has to ask QFile::exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly alone truncates an existing file, and without the Text flag the line endings reach the
// disk as given. QVERIFY returns only from this helper: a failed open marks the test as failed,
// but the caller goes on running.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class TestJobCheckSettings : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. emplace destroys the previous directory
    // along with its files, so a row that writes no file can't read the one left by the row
    // before. Only the path is set here; the file doesn't exist until a test writes it.
    void init()
    {
        m_dir.emplace();
        m_path = m_dir->filePath("Tovanel.Ini");
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<bool>("port");
        QTest::addColumn<bool>("program");
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<QByteArray>("network");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("hold");
        QTest::addColumn<bool>("portOnly");
        // The keys the file holds, usable or not.
        QTest::addColumn<QByteArrayList>("present");

        const QByteArrayList none;
        // The order matters: load() collects the names by walking JobCheckKeys and compares the
        // two lists element by element.
        const QByteArrayList all{"Port", "Program", "Process", "Network", "NetworkBytes", "NetworkHold"};
        // A null array, unlike an empty one, makes load() write no file at all, so this row reads
        // a path where nothing exists.
        QTest::newRow("no section") << QByteArray() << true << false << none << QByteArray() << 2048 << 30 << true
                                    << none;
        QTest::newRow("empty section") << QByteArray("[Watch]\r\n") << true << false << none << QByteArray() << 2048
                                       << 30 << true << none;
        // Names are trimmed, and empty or repeated ones are dropped while the order stays. The
        // number may be hexadecimal: 0x100 is 256.
        QTest::newRow("all keys") << QByteArray("[Watch]\r\nPort=0\r\nProgram=1\r\nProcess=rsync, borg ,,rsync\r\n"
                                                "Network= eth0 \r\nNetworkBytes=0x100\r\nNetworkHold=5\r\n")
                                  << false << true << QByteArrayList{"rsync", "borg"} << QByteArray("eth0") << 256
                                  << 5 << false << all;
        // The lower-case section and key names are still found, and each value that can't be used
        // falls back on its own: -1 to 2048, 10s to 30. The keys count as present all the same,
        // under the spelling of JobCheckKeys.
        QTest::newRow("unusable values give defaults")
            << QByteArray("[watch]\r\nport=yes\r\nprogram=no\r\nNetworkBytes=-1\r\nNetworkHold=10s\r\n") << true
            << false << none << QByteArray() << 2048 << 30 << true
            << QByteArrayList{"Port", "Program", "NetworkBytes", "NetworkHold"};
        // A Process of blanks and commas yields no names, so nothing is left switched on. Port
        // stays false as read, yet portOnly() is true; portRules() covers that rule.
        QTest::newRow("every check off") << QByteArray("[Watch]\r\nPort=0\r\nProcess= , \r\n") << false << false
                                         << none << QByteArray() << 2048 << 30 << true
                                         << QByteArrayList{"Port", "Process"};
        // Empty values are there, and are not the defaults of a flag or number.
        QTest::newRow("empty values") << QByteArray("[Watch]\r\nPort=\r\nProgram=\r\nNetwork=\r\nNetworkHold=\r\n")
                                      << true << false << none << QByteArray() << 2048 << 30 << true
                                      << QByteArrayList{"Port", "Program", "Network", "NetworkHold"};
        // Only a key of the section counts, not the Port of [More].
        QTest::newRow("keys of another section") << QByteArray("[Watch]\r\nX=1\r\n[More]\r\nPort=0\r\n") << true
                                                 << false << none << QByteArray() << 2048 << 30 << true << none;
        // The section is the program's own: no value is cut at the 255 bytes
        // of the old profile read, and a name past them is watched.
        QByteArrayList many;
        // The 26 names take 9 * 12 + 17 * 13 = 329 bytes, and the separators another 52, so the
        // last name starts at offset 381, well past 255.
        for (int i = 1; i <= 26; ++i)
            many << "backup-step" + QByteArray::number(i);
        many << "sleep";
        // The 300 spaces do the same for Network: a cut at 255 bytes would leave only blanks and
        // lose the name.
        QTest::newRow("a list past 255 bytes, read whole")
            << "[Watch]\r\nPort=0\r\nProcess=" + many.join(", ") + "\r\nNetwork=" + QByteArray(300, ' ') + "lo\r\n"
            << false << false << many << QByteArray("lo") << 2048 << 30 << false
            << QByteArrayList{"Port", "Process", "Network"};
        QTest::newRow("a large rate") << QByteArray("[Watch]\r\nNetwork=lo\r\nNetworkBytes=1000000\r\n") << true
                                      << false << none << QByteArray("lo") << 1000000 << 30 << false
                                      << QByteArrayList{"Network", "NetworkBytes"};
    }

    void load()
    {
        QFETCH(QByteArray, section);
        // isNull, not isEmpty, decides whether there is a file, which keeps "no section" apart
        // from rows that do write one.
        if (!section.isNull())
            writeFile(m_path, "[Options]\r\nComPort=COM2\r\n" + section);
        const tovanel::JobCheckTexts texts = tovanel::readJobCheckTexts(SettingsFile(m_path).ReadAll());
        const JobCheckSettings s = tovanel::LoadJobCheckSettings(texts);
        QTEST(s.Port, "port");
        QTEST(s.Program, "program");
        QTEST(s.processNames(), "names");
        QTEST(s.networkInterface(), "network");
        // QTEST needs the same type as the column, hence the casts to int.
        QTEST(int(s.NetworkBytes), "bytes");
        QTEST(int(s.NetworkHold), "hold");
        QTEST(s.portOnly(), "portOnly");
        // A section counts as there only if it holds a key: a bare [Watch] header gives false,
        // while X=1 under it gives true even though X is no known key.
        QCOMPARE(texts.section, section.contains('='));
        QByteArrayList present;
        for (const tovanel::JobCheckKey &key : tovanel::JobCheckKeys) {
            // This asks whether the key is there, not what it holds, so "Port=" with nothing after
            // it is listed too.
            if (texts.of(key))
                present << key.name;
        }
        QTEST(present, "present");
        // Loading straight from the file must agree with loading from the texts read beforehand.
        QCOMPARE(tovanel::LoadJobCheckSettings(SettingsFile(m_path)), s);
    }

    // Whether the port is watched, and whether it is all that is: the rules
    // the watcher, the editor and the check tool ask.
    void portRules_data()
    {
        QTest::addColumn<bool>("port");
        QTest::addColumn<bool>("program");
        QTest::addColumn<QByteArray>("process");
        QTest::addColumn<QByteArray>("network");
        QTest::addColumn<bool>("allOff");
        QTest::addColumn<bool>("watchesPort");
        QTest::addColumn<bool>("portOnly");

        QTest::newRow("the port alone") << true << false << QByteArray() << QByteArray() << false << true << true;
        // Blank texts count as unset, so with both flags off nothing is chosen and the port is
        // watched although Port is false.
        QTest::newRow("nothing: the port all the same")
            << false << false << QByteArray(" , ") << QByteArray("  ") << true << true << true;
        QTest::newRow("the program instead") << false << true << QByteArray() << QByteArray() << false << false << false;
        QTest::newRow("a process instead") << false << false << QByteArray("rsync") << QByteArray() << false << false
                                           << false;
        QTest::newRow("the port and the network") << true << false << QByteArray() << QByteArray("lo") << false << true
                                                  << false;
    }

    void portRules()
    {
        // The rules depend on the fields alone, so they are set directly and no file is read.
        JobCheckSettings s;
        QFETCH(bool, port);
        QFETCH(bool, program);
        QFETCH(QByteArray, process);
        QFETCH(QByteArray, network);
        s.Port = port;
        s.Program = program;
        s.Process = process;
        s.Network = network;
        QTEST(s.allOff(), "allOff");
        QTEST(s.watchesPort(), "watchesPort");
        QTEST(s.portOnly(), "portOnly");
    }

    // What a load leaves out or replaces by its default, for the check tool.
    void dropped()
    {
        using Kind = tovanel::JobCheckDropped::Kind;
        // Two oddities must go unreported: the empty and repeated names in Process, and
        // NetworkHold=0x10, which is a usable 16. The key in [Other] is outside the section.
        writeFile(m_path, "[Options]\r\nComPort=COM2\r\n[Watch]\r\nPort=yes\r\nPorgram=1\r\nProgram=1\r\nProcess=a,,a\r\n"
                          "NetworkBytes=-5\r\nNetworkHold=0x10\r\nport=0\r\n[Other]\r\nX=1\r\n");
        const QList<tovanel::JobCheckDropped> found = tovanel::droppedJobCheckValues(SettingsFile(m_path).ReadAll());
        // QCOMPARE leaves the test on a mismatch, so the indexing below stays in range.
        QCOMPARE(found.size(), 4);
        // The first Port is read ("yes", no flag) and the later "port=0" left out.
        QCOMPARE(found[0].kind, Kind::RepeatedKey);
        QCOMPARE(found[0].key, QByteArray("Port"));
        QCOMPARE(found[0].value, QByteArray("yes"));
        QCOMPARE(found[1].kind, Kind::UnusableValue);
        QCOMPARE(found[1].key, QByteArray("Port"));
        QCOMPARE(found[1].value, QByteArray("yes"));
        // The fallback is a number for flags as well: 1 means the port is on.
        QCOMPARE(found[1].fallback, 1);
        QCOMPARE(found[2].kind, Kind::UnknownKey);
        QCOMPARE(found[2].key, QByteArray("Porgram"));
        QCOMPARE(found[3].kind, Kind::UnusableValue);
        QCOMPARE(found[3].key, QByteArray("NetworkBytes"));
        QCOMPARE(found[3].fallback, 2048);
        QVERIFY(tovanel::droppedJobCheckValues(tovanel::SettingsContent()).isEmpty());
    }

    void saveWritesOnlyChangedKeys()
    {
        // Odd spacing, a comment-like line and LF endings: all kept.
        const QByteArray original = "[Options]\nComPort=COM2\n[Watch]\nProgram = 1\n;note=x\nProcess=a,b\n\n[Week]\nMonday=1\n";
        writeFile(m_path, original);
        const SettingsFile file(m_path);
        const JobCheckSettings loaded = tovanel::LoadJobCheckSettings(file);

        // The first argument is the state as loaded, the second the state wanted; with no
        // difference between them the file must stay identical byte for byte.
        tovanel::SaveJobCheckSettings(loaded, loaded, file);
        QCOMPARE(readFile(m_path), original);

        JobCheckSettings changed = loaded;
        changed.Network = "lo";
        changed.NetworkHold = 12;
        tovanel::SaveJobCheckSettings(loaded, changed, file);
        // New keys go after the last key of the section, before the blank line that ends it, and
        // take the file's LF endings. "Program = 1" keeps its spacing because its value didn't
        // change.
        QCOMPARE(readFile(m_path), QByteArray("[Options]\nComPort=COM2\n[Watch]\nProgram = 1\n;note=x\nProcess=a,b\n"
                                              "Network=lo\nNetworkHold=12\n\n[Week]\nMonday=1\n"));
        QCOMPARE(tovanel::LoadJobCheckSettings(file), changed);
    }

    void saveWithoutChangeCreatesNothing()
    {
        const SettingsFile file(m_path);
        // Loading from a missing file gives the defaults, and saving them back unchanged must not
        // write them out.
        const JobCheckSettings loaded = tovanel::LoadJobCheckSettings(file);
        tovanel::SaveJobCheckSettings(loaded, loaded, file);
        QVERIFY(!QFile::exists(m_path));
    }

private:
    // Optional so that init() can replace the directory for each run.
    std::optional<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TestJobCheckSettings)
#include "tst_job_check_settings.moc"
