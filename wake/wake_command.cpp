#include "wake_command.h"

#include "command_line.h"
#include "display_text.h"
#include "errno_text.h"
#include "rtc_alarm.h"
#include "settings_load.h"
#include "unique_fd.h"
#include "user_account.h"
#include "wake_alarm.h"

#include <QCommandLineParser>
#include <QFile>

#include <cerrno>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wake {
namespace {

// Exit code of a well-formed call that could not be carried out, including an arm that finds no
// weekday ticked.
constexpr int Refused = 1;
// Exit code of a call that is itself wrong: a bad option, value or command. No file has been
// opened by then.
constexpr int WrongCall = 2;

// The settings as the watcher reads them, but only from a regular file the
// process may read: the watcher's reader would take a file it cannot read
// for a missing one and arm the defaults.
std::optional<tovanel::Settings> readSettings(const QString &path, QTextStream &err)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno != ENOENT) {
            err << "tovanel-wake: cannot read " << path << ": " << tovanel::errnoText(errno) << Qt::endl;
            return std::nullopt;
        }
        err << "tovanel-wake: " << path << " does not exist: the watcher's defaults apply" << Qt::endl;
    } else if (!S_ISREG(st.st_mode)) {
        err << "tovanel-wake: " << path << " is not a regular file" << Qt::endl;
        return std::nullopt;
    } else {
        const tovanel::UniqueFd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd.valid()) {
            err << "tovanel-wake: cannot read " << path << ": " << tovanel::errnoText(errno) << Qt::endl;
            return std::nullopt;
        }
    }
    try {
        return tovanel::LoadSettings(tovanel::Reader::Watcher, tovanel::SettingsFile(path));
    } catch (const tovanel::UntrustedSettingsError &error) {
        // Run as root, the watcher would refuse this file and start nothing.
        err << "tovanel-wake: " << QString::fromUtf8(error.what()) << Qt::endl;
        return std::nullopt;
    }
}

// What a verb is handed: the alarm file as it was opened, or read, with the
// caller's rights before any drop, and the settings file to read.
struct Call {
    QString rtcPath;
    std::unique_ptr<RtcAlarmFile> rtc; ///< for a verb that writes the alarm
    std::optional<AlarmReading> reading; ///< for one that reads it
    QString settingsPath;
    bool settingsNamed = false; ///< named with --settings: read as it is
    const tovanel::Clock &clock;
    QTextStream &out;
    QTextStream &err;
};

// A file named on the command line is read as it is; otherwise the one
// the watcher would read.
QString settingsToArm(const Call &call)
{
    if (call.settingsNamed)
        return call.settingsPath;
    const tovanel::SettingsLocation where = tovanel::findSettings(call.settingsPath);
    if (where.source == tovanel::SettingsSource::SiteWide)
        call.err << "tovanel-wake: " << call.settingsPath << " does not exist: reading the site-wide " << where.path
                 << Qt::endl;
    return where.path;
}

int armAlarm(Call &call)
{
    const QString settingsPath = settingsToArm(call);
    QTextStream &err = call.err;
    RtcAlarmFile &rtc = *call.rtc;
    const std::optional<tovanel::Settings> settings = readSettings(settingsPath, err);
    if (!settings)
        return Refused;
    if (!startIsTimeOfDay(*settings)) {
        err << "tovanel-wake: the time window starts at StartHour " << settings->StartHour << ", StartMinute "
            << settings->StartMinute << ", which no clock reads (hours 0-23, minutes 0-59): nothing armed"
            << Qt::endl;
        return Refused;
    }
    const std::optional<qint64> start = nextWindowStart(*settings, call.clock.now());
    if (!start) {
        // No run is due, so an alarm left from before would wake the
        // computer for nothing.
        if (!rtc.clear()) {
            err << "tovanel-wake: cannot clear " << rtc.path() << ": " << rtc.error() << Qt::endl;
            return Refused;
        }
        err << "tovanel-wake: no weekday is ticked in " << settingsPath << ": nothing armed, alarm cleared"
            << Qt::endl;
        return Refused;
    }
    if (!rtc.arm(*start)) {
        err << "tovanel-wake: cannot arm " << rtc.path() << ": " << rtc.error() << Qt::endl;
        return Refused;
    }
    call.out << "armed: " << localText(*start) << ", epoch " << *start << Qt::endl;
    return 0;
}

int showAlarm(Call &call)
{
    const AlarmReading &reading = *call.reading;
    QTextStream &out = call.out;
    QTextStream &err = call.err;
    if (!reading.readable) {
        err << "tovanel-wake: cannot read " << tovanel::displayText(call.rtcPath) << ": " << reading.error << Qt::endl;
        return Refused;
    }
    if (reading.epoch)
        out << "alarm: " << localText(*reading.epoch) << ", epoch " << *reading.epoch << Qt::endl;
    else
        out << "alarm: none" << Qt::endl;
    return 0;
}

int clearAlarm(Call &call)
{
    if (!call.rtc->clear()) {
        call.err << "tovanel-wake: cannot clear " << call.rtcPath << ": " << call.rtc->error() << Qt::endl;
        return Refused;
    }
    call.out << "alarm: none (cleared)" << Qt::endl;
    return 0;
}

// How a verb uses the alarm file, which is opened or read before any drop
// of rights.
enum class AlarmUse { Read, Write };

// The verbs, as systemd's tools dispatch theirs: the arguments are counted
// with the verb itself.
struct Verb {
    const char *name;
    int minArgs;
    int maxArgs;
    AlarmUse alarm;
    int (*run)(Call &call);
    const char *help;
};

constexpr Verb Verbs[] = {
    {"arm", 1, 1, AlarmUse::Write, armAlarm, "set the alarm to the next start of the window on a ticked weekday"},
    {"show", 1, 1, AlarmUse::Read, showAlarm, "print the alarm now set"},
    {"clear", 1, 1, AlarmUse::Write, clearAlarm, "remove the alarm"},
};

// The verbs' names joined: "arm|show|clear", or "arm, show or clear".
QString verbNames(const QString &between, const QString &beforeLast)
{
    QString names;
    for (std::size_t i = 0; i < std::size(Verbs); ++i) {
        if (i > 0)
            names += i + 1 == std::size(Verbs) ? beforeLast : between;
        names += QLatin1String(Verbs[i].name);
    }
    return names;
}

QString verbHelp()
{
    QString help;
    for (const Verb &verb : Verbs)
        help += QStringLiteral("\n  %1  %2").arg(QString::fromLatin1(verb.name).leftJustified(5), QLatin1String(verb.help));
    return help;
}

// The verb the arguments name, taking as many as it does; nullptr after
// saying what is wrong.
const Verb *findVerb(const QStringList &arguments, QTextStream &err)
{
    for (const Verb &verb : Verbs) {
        if (!arguments.isEmpty() && arguments.constFirst() == QLatin1String(verb.name)
            && arguments.size() >= verb.minArgs && arguments.size() <= verb.maxArgs)
            return &verb;
    }
    err << "tovanel-wake: "
        << (arguments.isEmpty() ? QStringLiteral("say ") + verbNames(QStringLiteral(", "), QStringLiteral(" or "))
                                : QStringLiteral("unknown command: %1").arg(arguments.join(QLatin1Char(' '))))
        << " (see tovanel-wake --help)" << Qt::endl;
    return nullptr;
}

struct WakeOptions {
    QCommandLineOption settings{QStringLiteral("settings"),
                                QStringLiteral("The settings file (default: the watcher's own)."),
                                QStringLiteral("FILE")};
    QCommandLineOption rtc{QStringLiteral("rtc"),
                           QStringLiteral("The wake alarm file (default: %1).").arg(QLatin1StringView(DefaultRtcPath)),
                           QStringLiteral("FILE")};
    QCommandLineOption user{
        QStringLiteral("user"),
        QStringLiteral("Act for user NAME: open the alarm file, then drop to NAME's rights and read "
                       "%1. Needs root.")
            .arg(tovanel::settingsFileIn(QStringLiteral("~NAME/.config"))),
        QStringLiteral("NAME")};
};

tovanel::StandardOptions describe(QCommandLineParser &parser, const WakeOptions &options)
{
    parser.setApplicationDescription(
        QStringLiteral("Sets the real-time clock to wake the computer for the next time window of the "
                       "Tovanel watcher.\n")
        + verbHelp());
    parser.addOptions({options.settings, options.rtc, options.user});
    const tovanel::StandardOptions standard = tovanel::addStandardOptions(parser);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 verbNames(QStringLiteral(", "), QStringLiteral(" or ")) + QLatin1Char('.'),
                                 verbNames(QStringLiteral("|"), QStringLiteral("|")));
    return standard;
}

// Each option at most once, and never with an empty value.
bool eachOptionOnce(const QCommandLineParser &parser, const WakeOptions &options, QTextStream &err)
{
    for (const QCommandLineOption *option : {&options.settings, &options.rtc, &options.user}) {
        const QStringList values = parser.values(*option);
        if (values.size() > 1 || (values.size() == 1 && values.constFirst().isEmpty())) {
            err << "tovanel-wake: --" << option->names().constFirst()
                << (values.size() > 1 ? " given twice" : " needs a value") << Qt::endl;
            return false;
        }
    }
    return true;
}

// The alarm file is opened, or read, with the caller's rights, before any
// drop.
bool takeAlarm(const Verb &verb, Call &call)
{
    if (verb.alarm == AlarmUse::Read) {
        call.reading = readAlarm(call.rtcPath);
        return true;
    }
    call.rtc = std::make_unique<RtcAlarmFile>(call.rtcPath);
    if (!call.rtc->isOpen()) {
        call.err << "tovanel-wake: cannot open " << call.rtcPath << ": " << call.rtc->error() << Qt::endl;
        return false;
    }
    return true;
}

// With --user, the rights of that user from here on, and their settings
// file unless one is named.
bool becomeTheUser(const QCommandLineParser &parser, const WakeOptions &options, Call &call)
{
    if (parser.isSet(options.user)) {
        QString error;
        const std::optional<UserAccount> account = findAccount(parser.value(options.user), &error);
        if (!account || !becomeUser(*account, &error)) {
            call.err << "tovanel-wake: " << error << Qt::endl;
            return false;
        }
        if (call.settingsPath.isEmpty())
            call.settingsPath = settingsPathOf(*account);
    }
    if (call.settingsPath.isEmpty())
        call.settingsPath = tovanel::settingsFilePath();
    return true;
}

} // namespace

int runWake(const QStringList &arguments, const tovanel::Clock &clock, QTextStream &out, QTextStream &err)
{
    QCommandLineParser parser;
    const WakeOptions options;
    const tovanel::StandardOptions standard = describe(parser, options);
    if (!parser.parse(arguments)) {
        err << "tovanel-wake: " << parser.errorText() << " (see tovanel-wake --help)" << Qt::endl;
        return WrongCall;
    }
    if (const std::optional<QString> answer = tovanel::standardAnswer(parser, standard, QStringLiteral("tovanel-wake"))) {
        out << *answer;
        out.flush();
        return 0;
    }
    const Verb *verb = findVerb(parser.positionalArguments(), err);
    if (!verb || !eachOptionOnce(parser, options, err))
        return WrongCall;

    Call call{.rtcPath = parser.isSet(options.rtc) ? parser.value(options.rtc) : QString::fromLatin1(DefaultRtcPath),
              .rtc = nullptr,
              .reading = std::nullopt,
              .settingsPath = parser.isSet(options.settings) ? parser.value(options.settings) : QString(),
              .settingsNamed = parser.isSet(options.settings),
              .clock = clock,
              .out = out,
              .err = err};
    if (!takeAlarm(*verb, call) || !becomeTheUser(parser, options, call))
        return Refused;
    return verb->run(call);
}

} // namespace wake
