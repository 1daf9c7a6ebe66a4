#include "command_line.h"

#include <cstdio>

namespace tovanel {

namespace {

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

QString programVersion()
{
    return QStringLiteral(TOVANEL_VERSION);
}

std::optional<int> readCommandLine(QCommandLineParser &parser, const QString &program,
                                   const QString &description, const QStringList &arguments)
{
    // Our own --help and --version rather than Qt's, which would add -? and
    // --help-all and end the process from inside the parser.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Print the version and exit."));
    parser.setApplicationDescription(description);
    // "-platform" reads as one unknown word, not as eight unknown letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addOption(version);

    auto refuse = [&](const QString &why) {
        print(stderr, QStringLiteral("%1: %2 Try '%1 --help'.\n").arg(program, why));
        return 2;
    };
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // The usage line names the program as the user calls it, not by its full path.
        const QString usage = QStringLiteral("Usage: ");
        if (text.startsWith(usage))
            text = usage + program + text.mid(text.indexOf(u' ', usage.size()));
        print(stdout, text);
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("%1 %2\n").arg(program, programVersion()));
        return 0;
    }
    return std::nullopt;
}

} // namespace tovanel
