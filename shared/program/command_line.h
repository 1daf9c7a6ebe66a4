#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovanel {

/// The project's version, as --version prints it.
QString programVersion();

/// The --help and --version options every program takes.
struct StandardOptions {
    QCommandLineOption help;
    QCommandLineOption version;
};

/// Adds --help (-h) and --version (-v) to `parser`, after the program's own
/// options, and gives them for standardAnswer().
StandardOptions addStandardOptions(QCommandLineParser &parser);

/// After a successful parse: the text to print on stdout for --help (the
/// usage, naming the program `program`) or else --version ("program 1.02");
/// nullopt when neither is set. For a program that reads its other
/// arguments itself (tovanel-wake's command).
std::optional<QString> standardAnswer(const QCommandLineParser &parser, const StandardOptions &options,
                                      const QString &program);

/// Reads a program's command line before the program acts on anything.
/// `parser` may hold the program's own options already; --help and --version
/// are added here. Returns nullopt when the program is to run; otherwise the
/// exit code to end with at once: 0 after printing the usage (--help) or the
/// version (--version) on stdout, 2 after one line on stderr for an unknown
/// option or any other argument.
std::optional<int> readCommandLine(QCommandLineParser &parser, const QString &program,
                                   const QString &description, const QStringList &arguments);

/// The same, on main()'s `argv` before the application object exists:
/// --help, --version and a refusal need no display then. `options` are the
/// program's own, for the usage. Gives nullopt, to be decided by
/// readCommandLine on the application's arguments, for a line to run and for
/// an option unknown here, which the application object may take as its own.
std::optional<int> readCommandLineBeforeApplication(const QString &program, const QString &description,
                                                    int argc, char **argv,
                                                    const QList<QCommandLineOption> &options = {});

} // namespace tovanel
