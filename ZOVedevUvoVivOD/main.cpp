#include "CommandLine.h"
#include "DisplayCheck.h"
#include "Platform.h"
#include "frmUpdateMe.h"
#include "modPatch.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc > 1)
        return CommandLine::run(argc, argv);
    // Without a display QApplication would abort; say so in one line and end instead.
    if (const QString missing = DisplayCheck::missingDisplay(); !missing.isEmpty()) {
        const QString program = argc > 0 ? QFileInfo(QFile::decodeName(argv[0])).fileName() : QString();
        const QString line = QStringLiteral("%1: no display to show the patch window on (%2); --status and --apply work without one.\n")
                                 .arg(program.isEmpty() ? QStringLiteral("OLBRADURADIRURI") : program, missing);
        std::fputs(line.toLocal8Bit().constData(), stderr);
        return olbra::ExitCode::NoDisplay;
    }
    QApplication application(argc, argv);
    modPatch::setWindowFactory([] { return std::make_unique<frmUpdateMe>(); });
    olbra::runGuarded(modPatch::Main);
    // A failure before the window came up leaves nothing to wait for.
    if (!modPatch::windowIsLoaded())
        return olbra::ExitCode::Normal;
    const int code = application.exec();
    return code != 0 ? code : modPatch::RunExitCode();
}
