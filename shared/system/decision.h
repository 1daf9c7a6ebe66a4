#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace tovanel {

/// One decision of the watcher, as the log keeps it: what kind of decision,
/// the plain line that says it, and the values that decided it and its
/// outcome as journal fields ("TOVANEL_PORT" → "COM1"). A field never holds
/// the launched command line's options: they may hold a password.
struct Decision {
    /// Each kind has a fixed journal MESSAGE_ID (messageId), documented in
    /// tovanel(1); a kind's meaning never changes once released.
    enum class Kind {
        Started,         ///< the watcher read its settings and starts its run
        Skipped,         ///< this start does nothing: Shift held, or the skip file
        Refused,         ///< run as root, the settings file was refused
        OutsideWindow,   ///< started outside the time window: closing
        DisabledWeekday, ///< a weekday that is not enabled: power-off asked, and its answer
        RestartFile,     ///< the restart file exists: restart asked, and its answer
        Launched,        ///< the program was started
        LaunchFailed,    ///< the program could not be started
        MonitoringBegun, ///< the port is probed from now on
        LineFree,        ///< the line was found free (first, or again after busy)
        LineBusy,        ///< the line was found held (first, or again after free)
        PowerOff,        ///< the line was free long enough: power-off asked, and its answer
        Cancelled,       ///< the user cancelled the run: no power-off
        WokeUp,          ///< the machine woke from a suspend: the free count starts afresh
        Signalled,       ///< SIGTERM or SIGHUP ends the run: no power-off
    };

    Kind kind = Kind::Started;
    QString message;
    QList<std::pair<QByteArray, QString>> fields;

    /// Adds a field; `name` is a journal field name (upper case, digits, '_').
    Decision &with(const char *name, const QString &value)
    {
        fields.append({QByteArray(name), value});
        return *this;
    }
    Decision &with(const char *name, qint64 number) { return with(name, QString::number(number)); }

    /// The value of a field, or a null string.
    QString field(const char *name) const;
};

/// Every kind, in the order of the enum.
inline constexpr Decision::Kind DecisionKinds[] = {
    Decision::Kind::Started,   Decision::Kind::Skipped,         Decision::Kind::Refused,
    Decision::Kind::OutsideWindow, Decision::Kind::DisabledWeekday, Decision::Kind::RestartFile,
    Decision::Kind::Launched,  Decision::Kind::LaunchFailed,    Decision::Kind::MonitoringBegun,
    Decision::Kind::LineFree,  Decision::Kind::LineBusy,        Decision::Kind::PowerOff,
    Decision::Kind::Cancelled, Decision::Kind::WokeUp,          Decision::Kind::Signalled,
};

/// The journal's MESSAGE_ID of a kind: 32 lower-case hexadecimal digits.
QByteArray messageId(Decision::Kind kind);

/// A short name of a kind ("power-off"), the field TOVANEL_DECISION.
QByteArray decisionName(Decision::Kind kind);

/// The syslog priority of a decision: a warning for a refusal or a failure,
/// otherwise information.
int decisionPriority(const Decision &decision);

/// The line, "tovanel: …" without its line break, that a start which ends
/// with nothing on screen (Shift, the skip file, outside the time window,
/// settings refused as root) says on standard error; a null string for
/// every other decision.
QString quietEndLine(const Decision &decision);

/// The journal entry of a decision, one "NAME=value" item per field, in the
/// order MESSAGE, MESSAGE_ID, PRIORITY, SYSLOG_IDENTIFIER, SYSLOG_FACILITY,
/// TOVANEL_DECISION, then the decision's own fields. Values are UTF-8 and
/// may hold any byte, line breaks included.
QList<QByteArray> journalFields(const Decision &decision);

} // namespace tovanel
