// The watcher's runs as they are read back from its journal entries: what
// each course of entries comes to, and the three forms they are printed in.

#include "check_history.h"
#include "check_history_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <ctime>

using check::JournalEntry;
using check::Run;

namespace {

// Friday 1 January 2027, 02:00:00 UTC.
constexpr qint64 Night = 1798768800;

using Fields = QList<std::pair<const char *, QString>>;

/// An entry of the run `run` on `machine`, `seconds` after 02:00.
JournalEntry entry(int seconds, const char *decision, const Fields &fields = {}, const char *run = "r1",
                   const char *machine = "pc-07")
{
    JournalEntry e;
    // Journal times are in microseconds. Night is 64 bits wide and carries the whole sum with it:
    // 620 seconds give 1798769420000000.
    e.usec = (Night + seconds) * 1000000;
    e.fields.insert("TOVANEL_DECISION", QString::fromLatin1(decision));
    // An empty id leaves the field out altogether instead of storing an empty string;
    // runsAreToldApart uses this for entries that must be grouped by boot and pid.
    if (*run)
        e.fields.insert("TOVANEL_RUN", QString::fromLatin1(run));
    e.fields.insert("_HOSTNAME", QString::fromLatin1(machine));
    // Inserted last, so a field passed by the caller takes the place of one set above under the
    // same name.
    for (const auto &[name, value] : fields)
        e.fields.insert(QByteArray(name), value);
    return e;
}

/// The first entries of a run that launched its program and watched the port.
QList<JournalEntry> launched(const char *run = "r1", const char *machine = "pc-07")
{
    // Callers count on these positions: entry 1 is the launch, whose program textAndJson replaces,
    // and the first four end with the busy line, which "killed while busy" keeps. The line goes
    // free at 600 seconds, the 02:10:00 of the text form.
    return {entry(0, "started", {{"TOVANEL_SETTINGS", QStringLiteral("/etc/xdg/tovanel/Tovanel.Ini")}}, run, machine),
            entry(2, "launched", {{"TOVANEL_PROGRAM", QStringLiteral("/usr/local/bin/upload")}}, run, machine),
            entry(60, "monitoring-begun", {}, run, machine), entry(61, "line-busy", {{"TOVANEL_REASON", QStringLiteral("locked by pid 40")}}, run, machine),
            entry(600, "line-free", {}, run, machine)};
}

// Shared by the tests of the outcome, the printed forms and the figures. TOVANEL_REFUSAL is the
// kind that refusals are counted under, while the reason is the sentence shown to the reader.
const Fields InhibitedRefusal{{"TOVANEL_OUTCOME", QStringLiteral("refused")},
                              {"TOVANEL_REFUSAL", QStringLiteral("inhibited")},
                              {"TOVANEL_INHIBITOR", QStringLiteral("backup")},
                              {"TOVANEL_REASON", QStringLiteral("shutdown is inhibited by backup (nightly copy), pid 812")}};

// A parser of the Prometheus text exposition format, as strict as the
// scrapers are about what they reject: each sample's family declared by
// # HELP and # TYPE before it, names and labels well formed, label values
// with only \\, \" and \n escaped, a number as the value, no family twice.
struct Sample {
    QString name;
    QMap<QString, QString> labels;
    double value = 0;
};

// Reads line by line and keeps the family last declared in `current`; a sample must belong to it.
// The first breach sets *error and gives back an empty list, which is also the result for a text
// without samples, so the caller must look at the error. Success leaves *error as it was: pass in
// an empty string.
QList<Sample> parseExposition(const QByteArray &text, QString *error)
{
    static const QRegularExpression help(QStringLiteral("^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*)$"));
    static const QRegularExpression type(
        QStringLiteral("^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$"));
    // The braces are optional, and the greedy middle part runs to the last closing brace before
    // the value, so a brace inside a label value does no harm. A timestamp after the value is not
    // accepted, as the value must reach the end of the line.
    static const QRegularExpression sample(QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{(.*)\\})? (\\S+)$"));
    // A value is made of characters other than quote, backslash and line feed, or of a backslash
    // followed by a backslash, a quote or an n. The comma or the end of the text must follow, so
    // two labels cannot run into each other.
    static const QRegularExpression label(QStringLiteral("([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\\\n]|\\\\[\\\\\"n])*)\"(,|$)"));
    QList<Sample> samples;
    QSet<QString> helped, typed, seen;
    QString current;
    auto fail = [error](const QString &why) {
        *error = why;
        return QList<Sample>();
    };
    // An empty text passes as an exposition without families. Otherwise the last line must be
    // closed, and the empty piece that split() leaves behind it is skipped below.
    if (!text.isEmpty() && !text.endsWith('\n'))
        return fail(QStringLiteral("no line feed at the end"));
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty())
            continue;
        if (const auto m = help.match(line); m.hasMatch()) {
            if (seen.contains(m.captured(1)) || helped.contains(m.captured(1)))
                return fail(QStringLiteral("family declared twice: ") + line);
            helped << m.captured(1);
            // From here on samples of the former family are refused. As a second HELP for it is
            // refused too, the samples of a family must stand together.
            current = m.captured(1);
            continue;
        }
        // A comment line of another kind, or a TYPE with an unknown type, matches neither pattern;
        // it falls through to the sample pattern and is reported there, since no metric name
        // starts with a hash sign.
        if (const auto m = type.match(line); m.hasMatch()) {
            if (m.captured(1) != current || typed.contains(current))
                return fail(QStringLiteral("TYPE without its HELP: ") + line);
            typed << current;
            continue;
        }
        const auto m = sample.match(line);
        if (!m.hasMatch())
            return fail(QStringLiteral("not a sample: ") + line);
        // A family with a HELP but no TYPE yet is refused here as well.
        if (m.captured(1) != current || !typed.contains(current))
            return fail(QStringLiteral("a sample outside its family: ") + line);
        seen << current;
        Sample s{m.captured(1), {}, 0};
        const QString labels = m.captured(3);
        qsizetype at = 0;
        while (at < labels.size()) {
            // Anchored at the offset so that the match must begin just where the last one ended.
            // Without it the search would skip over malformed text to the next good label. A match
            // takes up at least a name, the equals sign and two quotes, so the loop moves on.
            const auto l = label.match(labels, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
            if (!l.hasMatch())
                return fail(QStringLiteral("bad labels: ") + line);
            QString value = l.captured(2);
            value.replace(QStringLiteral("\\n"), QStringLiteral("\n")).replace(QStringLiteral("\\\""), QStringLiteral("\""));
            value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            s.labels.insert(l.captured(1), value);
            at = l.capturedEnd();
        }
        bool number = false;
        s.value = m.captured(4).toDouble(&number);
        if (!number)
            return fail(QStringLiteral("not a number: ") + line);
        samples << s;
    }
    return samples;
}

// Gives the first sample of that name for the machine, or null. The pointer goes into the caller's
// list and holds as long as the list is neither changed nor destroyed. Where a machine can have
// several samples of one name, as with tovanel_runs_total, the caller has to go through the list
// itself.
const Sample *find(const QList<Sample> &samples, const QString &name, const QString &machine)
{
    for (const Sample &s : samples) {
        if (s.name == name && s.labels.value(QStringLiteral("machine")) == machine)
            return &s;
    }
    return nullptr;
}

} // namespace

class TestCheckHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void outcome_data();
    void outcome();
    void runsAreToldApart();
    void textAndJson();
    void prometheus();
};

void TestCheckHistory::initTestCase()
{
    // The expected texts hold clock times such as 02:00:00, which are right in UTC alone. QTest
    // calls this slot before the others, so the zone is set before a time is formatted.
    qputenv("TZ", "UTC");
    ::tzset();
}

// The rows build on launched() where a run got as far as watching the port, and on short lists
// where it ended before that. Each gives the deciding entry's time as the end, and the number of
// refusals of whatever kind.
void TestCheckHistory::outcome_data()
{
    QTest::addColumn<QList<JournalEntry>>("entries");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("reason"); // a part of the reason
    QTest::addColumn<int>("refusals");
    QTest::addColumn<qint64>("end");     // seconds after 02:00, -1 for none

    // An accepted power-off gives no reason of its own; the free count in it becomes the "free for
    // 20 ticks" of the run.
    const Fields accepted{{"TOVANEL_OUTCOME", QStringLiteral("accepted")}, {"TOVANEL_FREE_COUNT", QStringLiteral("20")}};
    QTest::newRow("powered off") << (launched() << entry(620, "power-off", accepted)) << "powered-off"
                                 << "free for 20 ticks" << 0 << qint64(620);
    // The accepted request decides the outcome and the end, yet the earlier refusal still counts
    // as one.
    QTest::newRow("refused, then accepted once the block is lifted")
        << (launched() << entry(620, "power-off", InhibitedRefusal) << entry(900, "power-off", accepted))
        << "powered-off" << "free for 20" << 1 << qint64(900);
    // Still running, or killed: the refusal is the answer to "why not".
    QTest::newRow("refused, no end") << (launched() << entry(620, "power-off", InhibitedRefusal)) << "refused"
                                     << "inhibited by backup (nightly copy), pid 812; no end logged" << 1 << qint64(-1);
    // The kind is put in words before the logged reason here, whereas the inhibited refusal above
    // shows its reason as it stands.
    QTest::newRow("refused, not permitted")
        << (launched() << entry(620, "power-off",
                                {{"TOVANEL_OUTCOME", QStringLiteral("refused")},
                                 {"TOVANEL_REFUSAL", QStringLiteral("not-permitted")},
                                 {"TOVANEL_REASON", QStringLiteral("org.freedesktop.login1 denied")}}))
        << "refused" << "not permitted: org.freedesktop.login1 denied" << 1 << qint64(-1);
    // The signal ends the run and becomes its outcome, at 7000 seconds; the refusal that came
    // before it lives on in the reason and in the count.
    QTest::newRow("no logind, then the session ends")
        << (launched() << entry(620, "power-off",
                                {{"TOVANEL_OUTCOME", QStringLiteral("refused")},
                                 {"TOVANEL_REFUSAL", QStringLiteral("no-logind")},
                                 {"TOVANEL_REASON", QStringLiteral("no system bus: refused")}})
                       << entry(7000, "signal", {{"TOVANEL_SIGNAL", QStringLiteral("SIGTERM")}}))
        << "signal" << "SIGTERM, after a refused request: no logind: no system bus" << 1 << qint64(7000);
    // An end that follows the decision changes nothing: the shutdown's SIGTERM.
    QTest::newRow("powered off, then SIGTERM")
        << (launched() << entry(620, "power-off", accepted) << entry(621, "signal", {{"TOVANEL_SIGNAL", QStringLiteral("SIGTERM")}}))
        << "powered-off" << "" << 0 << qint64(620);
    // Stamped 300, though it follows the entry of 600 in the list: the end is the time of the
    // deciding entry itself, not the latest time seen.
    QTest::newRow("cancelled") << (launched() << entry(300, "cancelled")) << "cancelled" << "by the user" << 0 << qint64(300);
    // Drops the line-free entry, so the last thing known is the busy line, and its reason is what
    // the run reports.
    QTest::newRow("killed while busy") << launched().mid(0, 4) << "no-end" << "last found busy: locked by pid 40" << 0
                                       << qint64(-1);
    QTest::newRow("outside the window")
        << QList<JournalEntry>{entry(0, "started"), entry(2, "outside-window",
                                                          {{"TOVANEL_TIME", QStringLiteral("18:53")},
                                                           {"TOVANEL_WINDOW_START", QStringLiteral("2:00")},
                                                           {"TOVANEL_WINDOW_END", QStringLiteral("5:00")}})}
        << "outside-window" << "started at 18:53, window 2:00-5:00" << 0 << qint64(2);
    // This too switches the machine off, so the test expects it as the last power-off, unlike the
    // restart in the next row, which was accepted as well.
    QTest::newRow("weekday not enabled, powered off")
        << QList<JournalEntry>{entry(0, "started"),
                               entry(2, "disabled-weekday",
                                     {{"TOVANEL_WEEKDAY", QStringLiteral("7")}, {"TOVANEL_OUTCOME", QStringLiteral("accepted")}})}
        << "disabled-weekday" << "weekday 7 not enabled" << 0 << qint64(2);
    QTest::newRow("hidden restart")
        << QList<JournalEntry>{entry(0, "started"),
                               entry(2, "restart-file",
                                     {{"TOVANEL_RESTART_FILE", QStringLiteral("/tmp/restart")},
                                      {"TOVANEL_OUTCOME", QStringLiteral("accepted")}})}
        << "hidden-restart" << "restart file /tmp/restart" << 0 << qint64(2);
    // A rehearsal ends the run like a real request, at its own time, but must not count as a
    // power-off.
    QTest::newRow("rehearsed")
        << (launched() << entry(620, "power-off", {{"TOVANEL_OUTCOME", QStringLiteral("rehearsed")},
                                                   {"TOVANEL_REASON", QStringLiteral("rehearsal")}}))
        << "rehearsed" << "would have powered off" << 0 << qint64(620);
    // A run can consist of a single entry that is its start and its end at once. The 0 here is a
    // real end at 02:00; -1 is the mark for none.
    QTest::newRow("Shift held") << QList<JournalEntry>{entry(0, "skipped", {{"TOVANEL_REASON", QStringLiteral("shift")}})}
                                << "skipped" << "Shift held" << 0 << qint64(0);
    QTest::newRow("skip file")
        << QList<JournalEntry>{entry(0, "skipped", {{"TOVANEL_REASON", QStringLiteral("skip-file")},
                                                    {"TOVANEL_SKIP_FILE", QStringLiteral("/home/op/.config/tovanel/skip")}})}
        << "skipped" << "skip file /home/op/.config/tovanel/skip" << 0 << qint64(0);
    QTest::newRow("settings refused as root")
        << QList<JournalEntry>{entry(0, "refused", {{"TOVANEL_REASON", QStringLiteral("/etc/xdg/tovanel: writable by others")}})}
        << "settings-refused" << "writable by others" << 0 << qint64(0);
}

void TestCheckHistory::outcome()
{
    QFETCH(QList<JournalEntry>, entries);
    QFETCH(QString, outcome);
    QFETCH(QString, reason);
    QFETCH(int, refusals);
    QFETCH(qint64, end);
    const QList<Run> runs = check::collectRuns(entries);
    QCOMPARE(runs.size(), 1);
    const Run &run = runs.first();
    QCOMPARE(run.outcome, outcome);
    QVERIFY2(run.reason.contains(reason), qPrintable(run.reason));
    int counted = 0;
    // refusals holds a count per kind, so the sum is compared and the rows need not name the kind.
    for (int n : run.refusals)
        counted += n;
    QCOMPARE(counted, refusals);
    // The row counts seconds after 02:00 and the run holds microseconds, with 0 for no end: 620
    // becomes 1798769420000000, and -1 becomes 0.
    QCOMPARE(run.end, end < 0 ? 0 : (Night + end) * 1000000);
    QCOMPARE(run.start, entries.first().usec);
    QCOMPARE(run.machine, QStringLiteral("pc-07"));
    // The outcomes that leave the machine switched off. For the others lastPowerOff must stay 0,
    // also where a request was accepted, as for the hidden restart.
    const bool poweredOff = outcome == QLatin1String("powered-off") || outcome == QLatin1String("disabled-weekday");
    QCOMPARE(run.lastPowerOff, poweredOff ? run.end : 0);
}

// Two machines' runs interleaved as a room's journal holds them, a pid that
// comes round again, and entries of an older watcher without a run id, which
// go together by boot and pid; lines that are no decision are left out.
void TestCheckHistory::runsAreToldApart()
{
    QList<JournalEntry> entries;
    QList<JournalEntry> a = launched("a1", "pc-01");
    const QList<JournalEntry> b = launched("b1", "pc-02");
    // The run of the next night gets the same pid and boot id further down, so the run id is all
    // that separates the two.
    for (JournalEntry &e : a) {
        e.fields.insert("_PID", QStringLiteral("900"));
        e.fields.insert("_BOOT_ID", QStringLiteral("a"));
    }
    // Alternates the entries of both machines; a reader that took neighbouring entries for one run
    // would mix them up.
    for (qsizetype i = 0; i < a.size(); ++i)
        entries << a[i] << b[i];
    // Goes to pc-02 alone, so the first run of pc-01 is left without an end.
    entries << entry(620, "power-off", {{"TOVANEL_OUTCOME", QStringLiteral("accepted")}}, "b1", "pc-02");
    JournalEntry plain = entry(621, "", {}, "b1", "pc-02");
    // Takes the decision field out, so the line belongs to a known run but states no decision. It
    // must neither change that run nor make a new one.
    plain.fields.remove("TOVANEL_DECISION");
    entries << plain;
    // The next night on pc-01: the same pid, another run.
    for (JournalEntry e : {entry(86400, "started", {{"_PID", QStringLiteral("900")}, {"_BOOT_ID", QStringLiteral("a")}}, "a2", "pc-01"),
                           entry(86402, "cancelled", {{"_PID", QStringLiteral("900")}, {"_BOOT_ID", QStringLiteral("a")}}, "a2", "pc-01")})
        entries << e;
    // The empty id leaves TOVANEL_RUN out. Pid 77 has two entries with one of pid 78 between them,
    // all in the same boot: two runs must come out, not one and not three.
    for (JournalEntry e : {entry(90000, "started", {{"_PID", QStringLiteral("77")}, {"_BOOT_ID", QStringLiteral("b")}}, "", "pc-03"),
                           entry(90001, "skipped", {{"_PID", QStringLiteral("78")}, {"_BOOT_ID", QStringLiteral("b")}}, "", "pc-03"),
                           entry(90002, "cancelled", {{"_PID", QStringLiteral("77")}, {"_BOOT_ID", QStringLiteral("b")}}, "", "pc-03")})
        entries << e;

    const QList<Run> runs = check::collectRuns(entries);
    QStringList seen;
    for (const Run &run : runs)
        seen << run.machine + QLatin1Char(' ') + run.outcome;
    // Newest start first: 90001, 90000, 86400, and then the two that both began at 02:00, in the
    // order of their first entries.
    QCOMPARE(seen, (QStringList{QStringLiteral("pc-03 skipped"), QStringLiteral("pc-03 cancelled"),
                                QStringLiteral("pc-01 cancelled"), QStringLiteral("pc-01 no-end"),
                                QStringLiteral("pc-02 powered-off")}));
    // Index 3 is the first night of pc-01. Its program shows that the fields stayed with their own
    // run although the pid came back.
    QCOMPARE(runs[3].program, QStringLiteral("/usr/local/bin/upload"));

    QStringList last;
    for (const Run &run : check::lastRunPerMachine(runs))
        last << run.machine + QLatin1Char(' ') + run.outcome;
    // One run per machine, now in the order of the machine names. For pc-03 it is the skipped run,
    // which began a second after the cancelled one.
    QCOMPARE(last, (QStringList{QStringLiteral("pc-01 cancelled"), QStringLiteral("pc-02 powered-off"),
                                QStringLiteral("pc-03 skipped")}));
}

void TestCheckHistory::textAndJson()
{
    QList<JournalEntry> entries = launched();
    // An escape sequence in the program's path: the text must show it in printable form, while the
    // JSON must give back the exact characters once parsed.
    entries[1].fields["TOVANEL_PROGRAM"] = QStringLiteral("/opt/up\x1b[2Jload");
    entries << entry(620, "power-off", InhibitedRefusal);
    const QList<Run> runs = check::collectRuns(entries);

    const QByteArray text = check::formatHistoryText(runs, true);
    // free= is the clock time of the line-free entry, 600 seconds after 02:00. The run has no end,
    // which prints as a dash.
    QCOMPARE(text, QByteArray("2027-01-01 02:00:00  pc-07  refused  settings=/etc/xdg/tovanel/Tovanel.Ini  "
                              "launched=/opt/up\\x1b[2Jload  free=02:10:00  end=-  reason=shutdown is inhibited by "
                              "backup (nightly copy), pid 812; no end logged: still running, or killed or crashed\n"));
    // The second argument decides whether the machine's name is printed; the same runs without it
    // must not show it.
    QVERIFY(!check::formatHistoryText(runs, false).contains("pc-07"));

    const QJsonDocument json = QJsonDocument::fromJson(check::formatHistoryJson(runs));
    QVERIFY(json.isArray());
    const QJsonObject run = json.array().first().toObject();
    QCOMPARE(run.value(QStringLiteral("start")).toString(), QStringLiteral("2027-01-01T02:00:00Z"));
    QCOMPARE(run.value(QStringLiteral("outcome")).toString(), QStringLiteral("refused"));
    QVERIFY(run.value(QStringLiteral("reason")).toString().startsWith(QStringLiteral("shutdown is inhibited by backup")));
    QCOMPARE(run.value(QStringLiteral("program")).toString(), QStringLiteral("/opt/up\x1b[2Jload"));
    QVERIFY(run.value(QStringLiteral("end")).isNull());
    QCOMPARE(run.value(QStringLiteral("refusals")).toObject().value(QStringLiteral("inhibited")).toInt(), 1);
    // No runs still make a JSON array, so a reader can parse the output without a special case.
    QCOMPARE(check::formatHistoryJson({}).trimmed(), QByteArray("[\n]"));
}

// The figures per machine over every run: the newest run's start and
// outcome, the latest accepted power-off (0 for none, so that an alert on
// its age fires), refusals by kind; a machine name that needs escaping.
void TestCheckHistory::prometheus()
{
    // Holds the three characters that a label value must escape: the quote, the backslash and the
    // line feed.
    const char *odd = "pc \"7\"\\\nb";
    QList<JournalEntry> entries = launched("a1", "pc-01");
    entries << entry(620, "power-off", {{"TOVANEL_OUTCOME", QStringLiteral("accepted")}}, "a1", "pc-01");
    for (JournalEntry e : launched("a2", "pc-01")) {
        // Moves the run on by one day. The day is 86400000000 microseconds, more than 32 bits
        // hold, hence the qint64 factor.
        e.usec += 86400 * qint64(1000000);
        entries << e;
    }
    // Two refusals of one kind and then a signal: the newest run of pc-01 ends without a
    // power-off, while the night before had one. The figures must keep the two apart.
    entries << entry(86400 + 620, "power-off", InhibitedRefusal, "a2", "pc-01")
            << entry(86400 + 630, "power-off", InhibitedRefusal, "a2", "pc-01")
            << entry(86400 + 700, "signal", {{"TOVANEL_SIGNAL", QStringLiteral("SIGHUP")}}, "a2", "pc-01");
    entries << entry(5, "started", {}, "c1", odd) << entry(6, "cancelled", {}, "c1", odd);

    QString error;
    const QList<Sample> samples = parseExposition(check::formatPrometheus(check::collectRuns(entries)), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    for (const Sample &s : samples)
        QVERIFY2(s.name.startsWith(QStringLiteral("tovanel_")), qPrintable(s.name));
    const QString pc = QStringLiteral("pc-01"), other = QString::fromUtf8(odd);

    // Whole seconds, although the runs hold microseconds: 1798855200 for the second night.
    QCOMPARE(find(samples, QStringLiteral("tovanel_last_run_start_timestamp_seconds"), pc)->value, double(Night + 86400));
    const Sample *outcome = find(samples, QStringLiteral("tovanel_last_run_outcome"), pc);
    QCOMPARE(outcome->labels.value(QStringLiteral("outcome")), QStringLiteral("signal"));
    // From the first night, 1798769420, because the newest run was refused. It shows that this
    // figure looks through the older runs too.
    QCOMPARE(find(samples, QStringLiteral("tovanel_last_power_off_timestamp_seconds"), pc)->value, double(Night + 620));
    const Sample *refusals = find(samples, QStringLiteral("tovanel_refusals_total"), pc);
    QCOMPARE(refusals->labels.value(QStringLiteral("refusal")), QStringLiteral("inhibited"));
    QCOMPARE(refusals->value, 2.0);
    QCOMPARE(find(samples, QStringLiteral("tovanel_last_power_off_timestamp_seconds"), other)->value, 0.0);
    // Found under the name as it was before escaping, so the quotes, the backslash and the line
    // feed have come through the format unchanged.
    QCOMPARE(find(samples, QStringLiteral("tovanel_last_run_outcome"), other)->labels.value(QStringLiteral("outcome")),
             QStringLiteral("cancelled"));
    // The runs of a machine can be spread over several samples, and find() would give the first
    // alone. The powered-off run and the one ended by the signal add up to 2.
    int runsOfPc = 0;
    for (const Sample &s : samples) {
        if (s.name == QLatin1String("tovanel_runs_total") && s.labels.value(QStringLiteral("machine")) == pc)
            runsOfPc += int(s.value);
    }
    QCOMPARE(runsOfPc, 2);

    // No runs: the families alone, still a valid exposition.
    QVERIFY(parseExposition(check::formatPrometheus({}), &error).isEmpty());
    // The empty list above would also come from a parse that failed, so the error has to be
    // checked with it. It was still empty from the first parse.
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestCheckHistory)
#include "tst_check_history.moc"
