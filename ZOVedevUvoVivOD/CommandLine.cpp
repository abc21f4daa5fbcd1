#include "CommandLine.h"

#include "Platform.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace CommandLine {

namespace {

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int run(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Applies the OLBRA patch \"Patch NH0108-NH PRO-Negative N. gonorrhoeae Update\" to the product database, "
        "or reports whether a database carries it. Without arguments the patch window opens."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help and ends."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Shows the patch's name and version and ends."));
    const QCommandLineOption status(QStringLiteral("status"),
                                    QStringLiteral("Reports whether the product database carries the patch; changes nothing."));
    const QCommandLineOption apply(QStringLiteral("apply"), QStringLiteral("Applies the patch without a window."));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Uses exactly this product database file instead of looking for one."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Writes one JSON object instead of text (with --status or --apply)."));
    parser.addOptions({help, version, status, apply, database, json});

    const auto usage = [&](const QString &error) {
        print(stderr, QStringLiteral("%1: %2\n\n").arg(QCoreApplication::applicationName(), error) + parser.helpText());
        return olbra::ExitCode::WrongCommandLine;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        print(stdout, parser.helpText());
        return olbra::ExitCode::Normal;
    }
    if (parser.isSet(version)) {
        const olbra::ProgramVersion number = olbra::programVersion();
        print(stdout, QStringLiteral("OLBRA Patch NH0108 %1.%2.%3\nPatch NH0108-NH PRO-Negative N. gonorrhoeae Update\n")
                          .arg(number.major).arg(number.minor).arg(number.revision));
        return olbra::ExitCode::Normal;
    }
    if (parser.isSet(status) == parser.isSet(apply))
        return usage(QStringLiteral("give exactly one of --status and --apply"));
    return usage(QStringLiteral("--status and --apply are not available yet"));
}

} // namespace CommandLine
