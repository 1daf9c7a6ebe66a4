/*
 * Renders a list of runs as plain text lines, as a JSON array or as metrics in the Prometheus
 * exposition format. The text and JSON forms write one item per run in the order given, and share
 * the convention that a time of 0 or an empty string means "not there", shown as a dash or as
 * null. The metrics are totals per machine instead, gathered in maps first and then written family
 * by family through Exposition.
 */
#include "check_history_output.h"

#include "display_text.h"
#include "wake_alarm.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace check {

namespace {

// Whole milliseconds, in the time zone of the machine that prints, not of the one that logged the
// run.
QDateTime localTime(qint64 usec)
{
    return QDateTime::fromMSecsSinceEpoch(usec / 1000);
}

// The time of day alone when it falls on the day the run started.
QString laterTime(qint64 usec, qint64 start)
{
    // Without this test a missing time would be printed as a date around 1970.
    if (usec == 0)
        return QStringLiteral("-");
    const QDateTime time = localTime(usec);
    // For a run started at 23:50, an end at 23:58 prints as "23:58:00", but one at 00:10 prints
    // with its date.
    return time.date() == localTime(start).date() ? time.toString(QStringLiteral("HH:mm:ss"))
                                                   : time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The dash keeps a column from being blank; other text goes through displayText before it is
// printed.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : tovanel::displayText(text);
}

// Cuts microseconds to whole seconds, which is what localIsoText is given.
QJsonValue isoTime(qint64 usec)
{
    return usec == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(wake::localIsoText(usec / 1000000));
}

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// A label's value in the exposition format: backslash, quote and line feed
// escaped.
QString labelValue(const QString &text)
{
    // One pass over the input, so the backslashes added here are not escaped again: a"b becomes
    // a\"b.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// Collects the exposition text. Call family once and then sample for all of its values before the
// next family, as the format wants a metric's lines in one group.
class Exposition {
public:
    void family(const char *name, const char *type, const char *help)
    {
        // The help text goes in unescaped, so it must hold no backslash or line feed.
        m_text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                      .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    }

    void sample(const char *name, const QList<std::pair<const char *, QString>> &labels, qint64 value)
    {
        QStringList pairs;
        for (const auto &[label, text] : labels)
            pairs << QStringLiteral("%1=\"%2\"").arg(QLatin1String(label), labelValue(text));
        // Writes a line such as name{machine="pc1"} 5. The values are filled in by one arg call,
        // so a "%1" inside a label is not taken for a placeholder.
        m_text += QStringLiteral("%1{%2} %3\n").arg(QLatin1String(name), pairs.join(QLatin1Char(',')), QString::number(value));
    }

    QByteArray bytes() const { return m_text.toUtf8(); }

private:
    QString m_text;
};

} // namespace

// One line per run, with two spaces between the parts. An empty list gives empty output.
QByteArray formatHistoryText(const QList<Run> &runs, bool machines)
{
    QString out;
    for (const Run &run : runs) {
        QStringList parts{localTime(run.start).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
        // The machine column sits between start and outcome only when asked for, so the later
        // columns shift by one.
        if (machines)
            parts << orDash(run.machine);
        // + binds tighter than <<, so " (failed)" joins the launched= part rather than becoming a
        // part of its own.
        parts << run.outcome << QStringLiteral("settings=") + orDash(run.settings)
              << QStringLiteral("launched=") + orDash(run.program) + (run.launchFailed ? QStringLiteral(" (failed)") : QString())
              << QStringLiteral("free=") + laterTime(run.free, run.start)
              << QStringLiteral("end=") + laterTime(run.end, run.start);
        // Last on the line, since it is free text that may itself contain spaces; left out
        // altogether when empty.
        if (!run.reason.isEmpty())
            parts << QStringLiteral("reason=") + tovanel::displayText(run.reason);
        out += parts.join(QStringLiteral("  ")) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

// Each object carries the same keys whatever the run did, with null for what is missing. No runs
// gives an empty array.
QByteArray formatHistoryJson(const QList<Run> &runs)
{
    QJsonArray list;
    for (const Run &run : runs) {
        // Stays an empty object, not null, when nothing was refused.
        QJsonObject refusals;
        for (auto it = run.refusals.cbegin(); it != run.refusals.cend(); ++it)
            refusals.insert(it.key(), it.value());
        // start_epoch is a double because JSON numbers are; whole seconds fit in one exactly.
        list.append(QJsonObject{{QStringLiteral("machine"), orNull(run.machine)},
                                {QStringLiteral("run"), run.id},
                                {QStringLiteral("start"), isoTime(run.start)},
                                {QStringLiteral("start_epoch"), double(run.start / 1000000)},
                                {QStringLiteral("outcome"), run.outcome},
                                {QStringLiteral("reason"), orNull(run.reason)},
                                {QStringLiteral("settings"), orNull(run.settings)},
                                {QStringLiteral("program"), orNull(run.program)},
                                {QStringLiteral("launch_failed"), run.launchFailed},
                                {QStringLiteral("free"), isoTime(run.free)},
                                {QStringLiteral("end"), isoTime(run.end)},
                                {QStringLiteral("refusals"), refusals}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Indented);
}

// The last-run metrics come from the newest run of each machine, the others from all the runs
// passed in.
QByteArray formatPrometheus(const QList<Run> &runs)
{
    // Depends on the runs being newest first.
    const QList<Run> last = lastRunPerMachine(runs);
    QMap<QString, qint64> powerOff;
    QMap<QString, QMap<QString, int>> outcomes, refusals;
    for (const Run &run : runs) {
        // The largest value over all runs, so a newer run without a power-off does not hide an
        // older one. The assignment also gives each machine an entry, 0 if it had none.
        powerOff[run.machine] = qMax(powerOff.value(run.machine), run.lastPowerOff / 1000000);
        // operator[] starts a missing count at 0, so the first run with an outcome makes it 1.
        ++outcomes[run.machine][run.outcome];
        for (auto it = run.refusals.cbegin(); it != run.refusals.cend(); ++it)
            refusals[run.machine][it.key()] += it.value();
    }

    Exposition out;
    out.family("tovanel_last_run_start_timestamp_seconds", "gauge",
               "When the newest run of the watcher started, in seconds since the epoch.");
    for (const Run &run : last)
        out.sample("tovanel_last_run_start_timestamp_seconds", {{"machine", run.machine}}, run.start / 1000000);
    // The outcome is text, which a sample cannot hold, so it travels as a label and the value is a
    // constant 1.
    out.family("tovanel_last_run_outcome", "gauge", "The outcome of the newest run of the watcher, as its label.");
    for (const Run &run : last)
        out.sample("tovanel_last_run_outcome", {{"machine", run.machine}, {"outcome", run.outcome}}, 1);
    out.family("tovanel_last_power_off_timestamp_seconds", "gauge",
               "When logind last accepted a power-off of the watcher, in seconds since the epoch; 0 for none in the journal.");
    for (auto it = powerOff.cbegin(); it != powerOff.cend(); ++it)
        out.sample("tovanel_last_power_off_timestamp_seconds", {{"machine", it.key()}}, it.value());
    out.family("tovanel_runs_total", "counter", "Runs of the watcher in the journal, by outcome.");
    for (auto machine = outcomes.cbegin(); machine != outcomes.cend(); ++machine) {
        for (auto it = machine->cbegin(); it != machine->cend(); ++it)
            out.sample("tovanel_runs_total", {{"machine", machine.key()}, {"outcome", it.key()}}, it.value());
    }
    out.family("tovanel_refusals_total", "counter",
               "Power-off and restart requests of the watcher that were refused, in the journal, by kind.");
    // Machines without a refusal never got an entry in this map, so they have no sample here
    // rather than one of 0.
    for (auto machine = refusals.cbegin(); machine != refusals.cend(); ++machine) {
        for (auto it = machine->cbegin(); it != machine->cend(); ++it)
            out.sample("tovanel_refusals_total", {{"machine", machine.key()}, {"refusal", it.key()}}, it.value());
    }
    return out.bytes();
}

} // namespace check
