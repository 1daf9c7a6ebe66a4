/*
 * Checks the ids, names, journal fields and priorities of decisions, and holds the man page and
 * the README to the same ids. Two tests walk DecisionKinds and compare the results with text that
 * sourceFile() reads below the directory in TOVANEL_SOURCE_DIR, so they need that variable set.
 * The last test needs no file: it builds decisions by hand and compares what journalFields() and
 * decisionPriority() make of them.
 */
#include "decision.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <syslog.h>

using tovanel::Decision;

namespace {

// Gives a null string when the file can't be opened, so each caller has to rule out empty text
// itself or its checks would run on nothing.
QString sourceFile(const QString &name)
{
    QFile file(qEnvironmentVariable("TOVANEL_SOURCE_DIR") + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestDecision : public QObject {
    Q_OBJECT

private slots:
    void everyKindHasItsOwnDocumentedId();
    void theReadmeQueriesKnownIds();
    void journalEntry();
};

// The ids are what administrators put into their queries: each kind has one
// of its own, in the form journalctl takes, and tovanel(1) lists it by name.
void TestDecision::everyKindHasItsOwnDocumentedId()
{
    const QString manPage = sourceFile(QStringLiteral("data/man/tovanel.1"));
    QVERIFY(!manPage.isEmpty());
    static const QRegularExpression id128(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QByteArray> ids, names;
    for (Decision::Kind kind : tovanel::DecisionKinds) {
        const QByteArray id = tovanel::messageId(kind);
        const QByteArray name = tovanel::decisionName(kind);
        QVERIFY2(id128.match(QString::fromLatin1(id)).hasMatch(), id.constData());
        ids << id;
        names << name;
        // The entry must match to the byte, closing newline included. Hyphens are escaped the roff
        // way, so a name a-b is looked up as a\-b.
        const QString entry = QStringLiteral(".BR %1 \" (%2)\"\n")
                                  .arg(QString::fromLatin1(id), QString::fromLatin1(name).replace(QLatin1Char('-'), QStringLiteral("\\-")));
        QVERIFY2(manPage.contains(entry), qPrintable(QStringLiteral("tovanel(1) lacks ") + entry));
    }
    // Sets drop duplicates: two kinds sharing an id or a name would leave the set smaller than
    // DecisionKinds.
    QCOMPARE(ids.size(), std::size(tovanel::DecisionKinds));
    QCOMPARE(names.size(), std::size(tovanel::DecisionKinds));
}

void TestDecision::theReadmeQueriesKnownIds()
{
    QSet<QString> known;
    for (Decision::Kind kind : tovanel::DecisionKinds)
        known << QString::fromLatin1(tovanel::messageId(kind));
    const QString readme = sourceFile(QStringLiteral("README.md"));
    // Looser than the form of an id on purpose: a shortened or upper-case id is still captured,
    // and then fails the lookup instead of being passed over.
    static const QRegularExpression query(QStringLiteral("MESSAGE_ID=([0-9a-fA-F]+)"));
    int queries = 0;
    for (const QRegularExpressionMatch &match : query.globalMatch(readme)) {
        QVERIFY2(known.contains(match.captured(1)), qPrintable(match.captured(0)));
        ++queries;
    }
    QVERIFY(queries > 0);
}

void TestDecision::journalEntry()
{
    Decision launched{Decision::Kind::Launched, QStringLiteral("Launched /opt/dial\ner"), {}};
    // The line break inside the path must come through unchanged, within a single list element.
    // The list comparison also fixes the order, with the added fields last, as they were added.
    launched.with("TOVANEL_PROGRAM", QStringLiteral("/opt/dial\ner")).with("TOVANEL_PID", 42);
    QCOMPARE(tovanel::journalFields(launched),
             (QList<QByteArray>{"MESSAGE=Launched /opt/dial\ner", "MESSAGE_ID=" + tovanel::messageId(Decision::Kind::Launched),
                                "PRIORITY=6", "SYSLOG_IDENTIFIER=tovanel", "SYSLOG_FACILITY=1",
                                "TOVANEL_DECISION=launched", "TOVANEL_PROGRAM=/opt/dial\ner", "TOVANEL_PID=42"}));
    QCOMPARE(launched.field("TOVANEL_PID"), QStringLiteral("42"));
    QVERIFY(launched.field("TOVANEL_NONE").isNull());

    // A refusal or a failure is a warning; an accepted request is not.
    Decision off{Decision::Kind::PowerOff, QStringLiteral("power-off"), {}};
    // Each check works on a copy, since with() changes the decision it is called on; off itself
    // never gets an outcome.
    QCOMPARE(tovanel::decisionPriority(Decision(off).with("TOVANEL_OUTCOME", QStringLiteral("accepted"))), LOG_INFO);
    QCOMPARE(tovanel::decisionPriority(Decision(off).with("TOVANEL_OUTCOME", QStringLiteral("refused"))), LOG_WARNING);
    QCOMPARE(tovanel::decisionPriority(Decision{Decision::Kind::LaunchFailed, {}, {}}), LOG_WARNING);
    QCOMPARE(tovanel::decisionPriority(Decision{Decision::Kind::Refused, {}, {}}), LOG_WARNING);
}

QTEST_GUILESS_MAIN(TestDecision)
#include "tst_decision.moc"
