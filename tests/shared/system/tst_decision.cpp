/*
 * Checks what each decision tells the outside: its message id, its journal fields, its priority
 * and the line it prints at the end. The first two tests compare the ids in the code with the man
 * page and the README, read from the source tree through sourceFile(), so both need
 * TOVANEL_SOURCE_DIR in the environment. The others build Decision values by hand, adding fields
 * with with(), and compare the results exactly. No test writes to the journal.
 */
#include "decision.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <syslog.h>

using tovanel::Decision;

// Lets a whole Decision be a column of the data table and come back through QFETCH. The macro has
// to stand outside every namespace.
Q_DECLARE_METATYPE(tovanel::Decision)

namespace {

// Gives a null string when the file cannot be opened, so a caller has to rule that out or its
// search passes or fails for the wrong reason. With the variable unset, README.md would be looked
// for as /README.md.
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
    void quietEndLine_data();
    void quietEndLine();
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
        // The man page writes a hyphen as \- in roff, so a name a-b is searched for as a\-b. The
        // closing newline ties the match to a whole line.
        const QString entry = QStringLiteral(".BR %1 \" (%2)\"\n")
                                  .arg(QString::fromLatin1(id), QString::fromLatin1(name).replace(QLatin1Char('-'), QStringLiteral("\\-")));
        QVERIFY2(manPage.contains(entry), qPrintable(QStringLiteral("tovanel(1) lacks ") + entry));
    }
    // A set drops duplicates: two kinds sharing an id would leave it one smaller than the list of
    // kinds.
    QCOMPARE(ids.size(), std::size(tovanel::DecisionKinds));
    QCOMPARE(names.size(), std::size(tovanel::DecisionKinds));
}

void TestDecision::theReadmeQueriesKnownIds()
{
    QSet<QString> known;
    for (Decision::Kind kind : tovanel::DecisionKinds)
        known << QString::fromLatin1(tovanel::messageId(kind));
    const QString readme = sourceFile(QStringLiteral("README.md"));
    // Takes capitals and any length, so that a mistyped id is still captured and then fails the
    // lookup instead of being passed over.
    static const QRegularExpression query(QStringLiteral("MESSAGE_ID=([0-9a-fA-F]+)"));
    int queries = 0;
    for (const QRegularExpressionMatch &match : query.globalMatch(readme)) {
        QVERIFY2(known.contains(match.captured(1)), qPrintable(match.captured(0)));
        ++queries;
    }
    // An unreadable README gives no matches and the loop would pass without checking anything.
    QVERIFY(queries > 0);
}

void TestDecision::journalEntry()
{
    // The line break inside the path has to reach the journal unchanged, within one field.
    Decision launched{Decision::Kind::Launched, QStringLiteral("Launched /opt/dial\ner"), {}};
    launched.with("TOVANEL_PROGRAM", QStringLiteral("/opt/dial\ner")).with("TOVANEL_PID", 42);
    // The whole list is compared, so order counts too: the fixed fields first, then those of
    // with() in the order they were added. Priority 6 is LOG_INFO.
    QCOMPARE(tovanel::journalFields(launched),
             (QList<QByteArray>{"MESSAGE=Launched /opt/dial\ner", "MESSAGE_ID=" + tovanel::messageId(Decision::Kind::Launched),
                                "PRIORITY=6", "SYSLOG_IDENTIFIER=tovanel", "SYSLOG_FACILITY=1",
                                "TOVANEL_DECISION=launched", "TOVANEL_PROGRAM=/opt/dial\ner", "TOVANEL_PID=42"}));
    QCOMPARE(launched.field("TOVANEL_PID"), QStringLiteral("42"));
    // Null, not merely empty, tells a field that was never set.
    QVERIFY(launched.field("TOVANEL_NONE").isNull());

    // A refusal or a failure is a warning; an accepted request is not.
    Decision off{Decision::Kind::PowerOff, QStringLiteral("power-off"), {}};
    // with() changes the decision it is called on, so each outcome goes onto a copy and off stays
    // without one.
    QCOMPARE(tovanel::decisionPriority(Decision(off).with("TOVANEL_OUTCOME", QStringLiteral("accepted"))), LOG_INFO);
    QCOMPARE(tovanel::decisionPriority(Decision(off).with("TOVANEL_OUTCOME", QStringLiteral("refused"))), LOG_WARNING);
    QCOMPARE(tovanel::decisionPriority(Decision{Decision::Kind::LaunchFailed, {}, {}}), LOG_WARNING);
    QCOMPARE(tovanel::decisionPriority(Decision{Decision::Kind::Refused, {}, {}}), LOG_WARNING);
}

void TestDecision::quietEndLine_data()
{
    QTest::addColumn<Decision>("decision");
    QTest::addColumn<QString>("line"); // null: says nothing

    QTest::newRow("Shift") << Decision{Decision::Kind::Skipped, {}, {}}.with("TOVANEL_REASON", QStringLiteral("shift"))
                           << QStringLiteral("tovanel: Shift held at the start: nothing to do this time");
    QTest::newRow("skip file") << Decision{Decision::Kind::Skipped, {}, {}}
                                      .with("TOVANEL_REASON", QStringLiteral("skip-file"))
                                      .with("TOVANEL_SKIP_FILE", QStringLiteral("/home/op/.config/tovanel/skip"))
                               << QStringLiteral("tovanel: skip file /home/op/.config/tovanel/skip found (and removed): "
                                                 "nothing to do this time");
    QTest::newRow("outside the window")
        << Decision{Decision::Kind::OutsideWindow, {}, {}}
               .with("TOVANEL_TIME", QStringLiteral("16:53"))
               .with("TOVANEL_WINDOW_START", QStringLiteral("4:00"))
               .with("TOVANEL_WINDOW_END", QStringLiteral("7:00"))
        << QStringLiteral("tovanel: outside the daily window 4:00\u20137:00 (now 16:53): nothing to do; "
                          "tovanel-check explains");
    // No field says root: that part of the line comes with the kind.
    QTest::newRow("refused as root")
        << Decision{Decision::Kind::Refused, {}, {}}
               .with("TOVANEL_SETTINGS", QStringLiteral("/root/.config/tovanel/Tovanel.Ini"))
               .with("TOVANEL_REASON", QStringLiteral("/root/.config is writable by others"))
        << QStringLiteral("tovanel: settings /root/.config/tovanel/Tovanel.Ini refused, run as root: "
                          "/root/.config is writable by others; tovanel-check explains");
    // What leaves a window on screen says nothing more.
    QTest::newRow("started") << Decision{Decision::Kind::Started, {}, {}} << QString();
    QTest::newRow("power-off") << Decision{Decision::Kind::PowerOff, {}, {}} << QString();
    QTest::newRow("weekday") << Decision{Decision::Kind::DisabledWeekday, {}, {}} << QString();
}

void TestDecision::quietEndLine()
{
    QFETCH(Decision, decision);
    QFETCH(QString, line);
    const QString said = tovanel::quietEndLine(decision);
    QCOMPARE(said, line);
    // QCOMPARE takes a null and an empty QString as equal, so saying nothing needs this second
    // comparison.
    QCOMPARE(said.isNull(), line.isNull());
}

QTEST_GUILESS_MAIN(TestDecision)
#include "tst_decision.moc"
