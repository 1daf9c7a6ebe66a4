/*
 * Turns a Decision into what leaves the program: the journal's items, the syslog priority and the
 * line for standard error. The fixed id and name of a kind come from one table, looked up through
 * entry(), while the texts and the priority also read the decision's own fields by name. A field's
 * name must therefore be spelled here exactly as it was given to with(); a misspelt one reads as a
 * null string.
 */
#include "decision.h"

#include <syslog.h>

namespace tovanel {

namespace {

struct KindEntry {
    Decision::Kind kind;
    const char *id;   // generated once; never change one
    const char *name;
};

// Looked up by kind, not by position, so the order of the rows is free, except that the first one
// also serves a kind that has no row.
constexpr KindEntry Kinds[] = {
    {Decision::Kind::Started, "191e6959df6c4f54882d1bc8ce879ea7", "started"},
    {Decision::Kind::Skipped, "22819a4e8bf74313a0c453e5acabe46a", "skipped"},
    {Decision::Kind::Refused, "9314060bf9174300a937d0d492e6f555", "refused"},
    {Decision::Kind::OutsideWindow, "4f4981744d8340b68d9435570ee441ca", "outside-window"},
    {Decision::Kind::DisabledWeekday, "c6e1ede11688443daa22018c2263ce8a", "disabled-weekday"},
    {Decision::Kind::RestartFile, "2146b12fd08245c59734b1a15fe999cc", "restart-file"},
    {Decision::Kind::Launched, "e5d5ffe6613442b5ae2992d525d23f74", "launched"},
    {Decision::Kind::LaunchFailed, "12a6ee4e128840eb895986ebcbc1a494", "launch-failed"},
    {Decision::Kind::MonitoringBegun, "333c3c43f4034116ab081c4c83ef537d", "monitoring-begun"},
    {Decision::Kind::LineFree, "d0a4fd51246f4e8f9d8d37c191ede721", "line-free"},
    {Decision::Kind::LineBusy, "97c41f44f1eb4a44b82335972c4bbee0", "line-busy"},
    {Decision::Kind::PowerOff, "1e0e434e4b8140498f4b72090d5a7d3b", "power-off"},
    {Decision::Kind::Cancelled, "1e49e9b9108249be91e810f230522226", "cancelled"},
    {Decision::Kind::WokeUp, "e6479882b4cc4ea4aea8607521323b70", "woke-up"},
    {Decision::Kind::Signalled, "0f5d76c0f3754fcaa18b97617ba29c59", "signal"},
};

const KindEntry &entry(Decision::Kind kind)
{
    for (const KindEntry &e : Kinds) {
        if (e.kind == kind)
            return e;
    }
    return Kinds[0];
}

} // namespace

QString Decision::field(const char *name) const
{
    // with() appends without looking for an earlier field of that name, so the first of two equal
    // names is the one read here; journalFields() writes both.
    for (const auto &[key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

QByteArray messageId(Decision::Kind kind)
{
    return entry(kind).id;
}

QByteArray decisionName(Decision::Kind kind)
{
    return entry(kind).name;
}

int decisionPriority(const Decision &decision)
{
    // A power-off or restart that was asked for and turned down keeps its own kind; its outcome
    // field alone raises it to a warning.
    const bool bad = decision.kind == Decision::Kind::Refused || decision.kind == Decision::Kind::LaunchFailed
                     || decision.field("TOVANEL_OUTCOME") == QLatin1String("refused");
    return bad ? LOG_WARNING : LOG_INFO;
}

QString quietEndLine(const Decision &decision)
{
    const QString hint = QStringLiteral("; tovanel-check explains");
    switch (decision.kind) {
    case Decision::Kind::Skipped:
        // Any reason other than "shift", a missing one included, gets the skip file's text.
        if (decision.field("TOVANEL_REASON") == QLatin1String("shift"))
            return QStringLiteral("tovanel: Shift held at the start: nothing to do this time");
        return QStringLiteral("tovanel: skip file %1 found (and removed): nothing to do this time")
            .arg(decision.field("TOVANEL_SKIP_FILE"));
    case Decision::Kind::OutsideWindow:
        // The values go in with one arg() call, so a '%' sequence inside one of them is not taken
        // for a place to fill.
        return QStringLiteral("tovanel: outside the daily window %1\u2013%2 (now %3): nothing to do")
                   .arg(decision.field("TOVANEL_WINDOW_START"), decision.field("TOVANEL_WINDOW_END"),
                        decision.field("TOVANEL_TIME"))
            + hint;
    case Decision::Kind::Refused:
        return QStringLiteral("tovanel: settings %1 refused, run as root: %2")
                   .arg(decision.field("TOVANEL_SETTINGS"), decision.field("TOVANEL_REASON"))
            + hint;
    default: return {};
    }
}

QList<QByteArray> journalFields(const Decision &decision)
{
    QList<QByteArray> items;
    // Six fixed items and then the fields: a decision with two fields takes room for eight.
    items.reserve(6 + decision.fields.size());
    // LOG_USER is the facility already shifted past the three priority bits; the journal wants the
    // bare number, so 8 becomes 1.
    items << "MESSAGE=" + decision.message.toUtf8() << "MESSAGE_ID=" + messageId(decision.kind)
          << "PRIORITY=" + QByteArray::number(decisionPriority(decision)) << QByteArray("SYSLOG_IDENTIFIER=tovanel")
          << "SYSLOG_FACILITY=" + QByteArray::number(LOG_USER >> 3)
          << "TOVANEL_DECISION=" + decisionName(decision.kind);
    for (const auto &[name, value] : decision.fields)
        items << name + '=' + value.toUtf8();
    return items;
}

} // namespace tovanel
