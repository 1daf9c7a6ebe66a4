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

constexpr int Refused = 1;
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

int arm(RtcAlarmFile &rtc, const QString &settingsPath, const tovanel::Clock &clock, QTextStream &out,
        QTextStream &err)
{
    const std::optional<tovanel::Settings> settings = readSettings(settingsPath, err);
    if (!settings)
        return Refused;
    if (!startIsTimeOfDay(*settings)) {
        err << "tovanel-wake: the time window starts at StartHour " << settings->StartHour << ", StartMinute "
            << settings->StartMinute << ", which no clock reads (hours 0-23, minutes 0-59): nothing armed"
            << Qt::endl;
        return Refused;
    }
    const std::optional<qint64> start = nextWindowStart(*settings, clock.now());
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
    out << "armed: " << localText(*start) << ", epoch " << *start << Qt::endl;
    return 0;
}

int show(const AlarmReading &reading, const QString &rtcPath, QTextStream &out, QTextStream &err)
{
    if (!reading.readable) {
        err << "tovanel-wake: cannot read " << tovanel::displayText(rtcPath) << ": " << reading.error << Qt::endl;
        return Refused;
    }
    if (reading.epoch)
        out << "alarm: " << localText(*reading.epoch) << ", epoch " << *reading.epoch << Qt::endl;
    else
        out << "alarm: none" << Qt::endl;
    return 0;
}

} // namespace

int runWake(const QStringList &arguments, const tovanel::Clock &clock, QTextStream &out, QTextStream &err)
{
    const QString program = QStringLiteral("tovanel-wake");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sets the real-time clock to wake the computer for the next time window of the "
                       "Tovanel watcher.\n\n"
                       "  arm    set the alarm to the next start of the window on a ticked weekday\n"
                       "  show   print the alarm now set\n"
                       "  clear  remove the alarm"));
    const QCommandLineOption settingsOption(QStringLiteral("settings"),
                                            QStringLiteral("The settings file (default: the watcher's own)."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption rtcOption(QStringLiteral("rtc"),
                                       QStringLiteral("The wake alarm file (default: %1).")
                                           .arg(QLatin1StringView(DefaultRtcPath)),
                                       QStringLiteral("FILE"));
    const QCommandLineOption userOption(
        QStringLiteral("user"),
        QStringLiteral("Act for user NAME: open the alarm file, then drop to NAME's rights and read "
                       "%1. Needs root.")
            .arg(tovanel::settingsFileIn(QStringLiteral("~NAME/.config"))),
        QStringLiteral("NAME"));
    parser.addOptions({settingsOption, rtcOption, userOption});
    const tovanel::StandardOptions standard = tovanel::addStandardOptions(parser);
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("arm, show or clear."),
                                 QStringLiteral("arm|show|clear"));

    if (!parser.parse(arguments)) {
        err << "tovanel-wake: " << parser.errorText() << " (see tovanel-wake --help)" << Qt::endl;
        return WrongCall;
    }
    if (const std::optional<QString> answer = tovanel::standardAnswer(parser, standard, program)) {
        out << *answer;
        out.flush();
        return 0;
    }
    const QStringList commands = parser.positionalArguments();
    const QString command = commands.value(0);
    if (commands.size() != 1
        || (command != QLatin1String("arm") && command != QLatin1String("show") && command != QLatin1String("clear"))) {
        err << "tovanel-wake: "
            << (commands.isEmpty() ? QStringLiteral("say arm, show or clear")
                                   : QStringLiteral("unknown command: %1").arg(commands.join(QLatin1Char(' '))))
            << " (see tovanel-wake --help)" << Qt::endl;
        return WrongCall;
    }
    for (const QCommandLineOption *option : {&settingsOption, &rtcOption, &userOption}) {
        const QStringList values = parser.values(*option);
        if (values.size() > 1 || (values.size() == 1 && values.constFirst().isEmpty())) {
            err << "tovanel-wake: --" << option->names().constFirst()
                << (values.size() > 1 ? " given twice" : " needs a value") << Qt::endl;
            return WrongCall;
        }
    }

    const QString rtcPath = parser.isSet(rtcOption) ? parser.value(rtcOption) : QString::fromLatin1(DefaultRtcPath);
    // The alarm file is opened, or read, with the caller's rights, before any
    // drop.
    std::unique_ptr<RtcAlarmFile> rtc;
    std::optional<AlarmReading> reading;
    if (command == QLatin1String("show")) {
        reading = readAlarm(rtcPath);
    } else {
        rtc = std::make_unique<RtcAlarmFile>(rtcPath);
        if (!rtc->isOpen()) {
            err << "tovanel-wake: cannot open " << rtcPath << ": " << rtc->error() << Qt::endl;
            return Refused;
        }
    }

    QString settingsPath = parser.isSet(settingsOption) ? parser.value(settingsOption) : QString();
    if (parser.isSet(userOption)) {
        QString error;
        const std::optional<UserAccount> account = findAccount(parser.value(userOption), &error);
        if (!account || !becomeUser(*account, &error)) {
            err << "tovanel-wake: " << error << Qt::endl;
            return Refused;
        }
        if (settingsPath.isEmpty())
            settingsPath = settingsPathOf(*account);
    }
    if (settingsPath.isEmpty())
        settingsPath = tovanel::settingsFilePath();
    // A file named on the command line is read as it is; otherwise the one
    // the watcher would read.
    if (!parser.isSet(settingsOption) && command == QLatin1String("arm")) {
        const tovanel::SettingsLocation where = tovanel::findSettings(settingsPath);
        if (where.source == tovanel::SettingsSource::SiteWide)
            err << "tovanel-wake: " << settingsPath << " does not exist: reading the site-wide " << where.path
                << Qt::endl;
        settingsPath = where.path;
    }

    if (command == QLatin1String("show"))
        return show(*reading, rtcPath, out, err);
    if (command == QLatin1String("clear")) {
        if (!rtc->clear()) {
            err << "tovanel-wake: cannot clear " << rtcPath << ": " << rtc->error() << Qt::endl;
            return Refused;
        }
        out << "alarm: none (cleared)" << Qt::endl;
        return 0;
    }
    return arm(*rtc, settingsPath, clock, out, err);
}

} // namespace wake
