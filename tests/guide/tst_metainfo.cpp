// The software-centre entries against the repository: each names screenshots
// that docs/screenshots/ holds, at their real size, a desktop entry that
// data/ installs, and this version as its newest release.

#include <QFile>
#include <QImageReader>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Carries one parsed entry from readMetainfo to the test. An empty error means the file opened and
// its XML was read to the end without fault; otherwise the other fields may be partly filled, so
// check error before using them.
struct Metainfo {
    QString id;
    QStringList launchables;
    QString homepage;
    QList<std::pair<QString, QSize>> images; // address, stated size
    QString newestRelease;
    QString error;
};

Metainfo readMetainfo(const QString &path)
{
    Metainfo m;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m.error = QStringLiteral("cannot read ") + path;
        return m;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        // Each branch below that calls readElementText moves the reader to that element's end tag,
        // so the next readNext continues after it. Names match at any depth, and a second id or
        // homepage would replace the first.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("id")) {
            m.id = xml.readElementText();
        } else if (name == QLatin1String("launchable")) {
            m.launchables << xml.readElementText();
        } else if (name == QLatin1String("url") && xml.attributes().value(QLatin1String("type")) == QLatin1String("homepage")) {
            m.homepage = xml.readElementText();
        } else if (name == QLatin1String("image")) {
            // The attributes must be read before readElementText moves the reader off the start
            // tag. A missing or non-numeric width or height becomes 0, which then fails the size
            // comparison in the test.
            const QSize size(xml.attributes().value(QLatin1String("width")).toInt(),
                             xml.attributes().value(QLatin1String("height")).toInt());
            m.images.append({xml.readElementText(), size});
        } else if (name == QLatin1String("release") && m.newestRelease.isEmpty()) {
            // Takes the first release that has a version and compares no dates or numbers, so the
            // newest release has to be listed first.
            m.newestRelease = xml.attributes().value(QLatin1String("version")).toString();
        }
    }
    // atEnd() also turns true on a parse error, so the loop's end alone does not show that the
    // whole file was read.
    if (xml.hasError())
        m.error = xml.errorString();
    return m;
}

} // namespace

class TestMetainfo : public QObject {
    Q_OBJECT

private slots:
    void entriesMatchTheRepository_data();
    void entriesMatchTheRepository();
};

void TestMetainfo::entriesMatchTheRepository_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("desktopEntry");
    QTest::newRow("watcher") << "tovanel" << "tovanel.desktop";
    QTest::newRow("settings editor") << "tovconf" << "tovconf.desktop";
}

void TestMetainfo::entriesMatchTheRepository()
{
    QFETCH(QString, component);
    QFETCH(QString, desktopEntry);
    // Read from the environment at run time; when unset it is empty and the paths below start at
    // /data/ and /docs/.
    const QString source = qEnvironmentVariable("TOVANEL_SOURCE_DIR");
    const Metainfo m =
        readMetainfo(QStringLiteral(TOVANEL_METAINFO_DIR "/org.tovanel.%1.metainfo.xml").arg(component));
    QVERIFY2(m.error.isEmpty(), qPrintable(m.error));

    QCOMPARE(m.id, QStringLiteral("org.tovanel.") + component);
    QCOMPARE(m.launchables, QStringList{desktopEntry});
    QVERIFY(QFile::exists(source + QStringLiteral("/data/") + desktopEntry));
    QCOMPARE(m.newestRelease, QStringLiteral(TOVANEL_PROJECT_VERSION));
    QVERIFY2(m.homepage.startsWith(QLatin1String("https://")) && m.homepage.endsWith(QLatin1String("README.md")),
             qPrintable(m.homepage));

    // Without this, an entry with no images would skip the loop and pass.
    QVERIFY(!m.images.isEmpty());
    const QString base = QStringLiteral(TOVANEL_SCREENSHOT_URL "/");
    for (const auto &[address, size] : m.images) {
        QVERIFY2(address.startsWith(base), qPrintable(address));
        // What follows the base address is the file name: base plus main.png is looked up as
        // docs/screenshots/main.png.
        const QString file = source + QStringLiteral("/docs/screenshots/") + address.mid(base.size());
        QImageReader image(file);
        QVERIFY2(image.canRead(), qPrintable(file + QStringLiteral(": ") + image.errorString()));
        QCOMPARE(image.size(), size);
    }
}

QTEST_GUILESS_MAIN(TestMetainfo)
#include "tst_metainfo.moc"
