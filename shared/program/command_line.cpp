#include "command_line.h"

#include <cstdio>
#include <utility>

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

StandardOptions addStandardOptions(QCommandLineParser &parser)
{
    // Our own --help and --version rather than Qt's, which would add -? and
    // --help-all and end the process from inside the parser.
    StandardOptions options{
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Print this help and exit.")),
        QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                           QStringLiteral("Print the version and exit.")),
    };
    parser.addOption(options.help);
    parser.addOption(options.version);
    return options;
}

std::optional<QString> standardAnswer(const QCommandLineParser &parser, const StandardOptions &options,
                                      const QString &program)
{
    if (parser.isSet(options.help)) {
        QString text = parser.helpText();
        // The usage line names the program as the user calls it, not by the
        // path it was started from, which may hold spaces of its own.
        const QString usage = QStringLiteral("Usage: ");
        if (text.startsWith(usage)) {
            qsizetype end = text.indexOf(QLatin1String(" [options]"), usage.size());
            if (end < 0)
                end = text.indexOf(u' ', usage.size());
            text = usage + program + text.mid(end);
        }
        return text;
    }
    if (parser.isSet(options.version))
        return QStringLiteral("%1 %2\n").arg(program, programVersion());
    return std::nullopt;
}

namespace {

struct Verdict {
    enum Kind { Run, Help, Version, Refuse } kind = Run;
    QString text;              // the help text, or why the line is refused
    bool unknownOption = false; // refused for an option the parser does not know
};

Verdict decide(QCommandLineParser &parser, const QString &program, const QString &description,
               const QStringList &arguments)
{
    parser.setApplicationDescription(description);
    // "-platform" reads as one unknown word, not as eight unknown letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const StandardOptions standard = addStandardOptions(parser);

    if (!parser.parse(arguments))
        return {Verdict::Refuse, parser.errorText(), !parser.unknownOptionNames().isEmpty()};
    if (!parser.positionalArguments().isEmpty())
        return {Verdict::Refuse,
                QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst())};
    if (std::optional<QString> answer = standardAnswer(parser, standard, program))
        return {parser.isSet(standard.help) ? Verdict::Help : Verdict::Version, std::move(*answer)};
    return {};
}

std::optional<int> act(const Verdict &verdict, const QString &program)
{
    switch (verdict.kind) {
    case Verdict::Run:
        return std::nullopt;
    case Verdict::Help:
    case Verdict::Version:
        print(stdout, verdict.text);
        return 0;
    case Verdict::Refuse:
        print(stderr, QStringLiteral("%1: %2 Try '%1 --help'.\n").arg(program, verdict.text));
        return 2;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> readCommandLine(QCommandLineParser &parser, const QString &program,
                                   const QString &description, const QStringList &arguments)
{
    return act(decide(parser, program, description, arguments), program);
}

std::optional<int> readCommandLineBeforeApplication(const QString &program, const QString &description,
                                                    int argc, char **argv, const QList<QCommandLineOption> &options)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.addOptions(options);
    const Verdict verdict = decide(parser, program, description, arguments);
    // An option unknown here may be one the application object takes as
    // its own (-platform, -style, -display): the parse after it decides.
    if (verdict.kind == Verdict::Refuse && verdict.unknownOption)
        return std::nullopt;
    return act(verdict, program);
}

} // namespace tovanel
