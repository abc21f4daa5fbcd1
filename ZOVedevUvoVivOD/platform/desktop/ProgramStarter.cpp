/*
 * Starts another program by its bare file name. findProgram gathers absolute folders, the program
 * folder first and then each absolute PATH entry, and startDetached launches the match with the
 * show state in its environment. Either failure throws a Failure.
 */
#include "desktop/ProgramStarter.h"

#include "data/Failure.h"
#include "desktop/ProgramFacts.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace olbra {

QString findProgram(const QString &name, const QString &programFolder, const QString &searchPath)
{
    // A name with a slash is a path, not a bare name, so no lookup is made and the result is
    // empty.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    QStringList folders;
    if (QDir::isAbsolutePath(programFolder))
        folders << programFolder;
    // Example: "/usr/bin::bin" splits into /usr/bin, an empty entry and bin; only /usr/bin is
    // kept.
    for (const QString &entry : searchPath.split(QLatin1Char(':')))
        if (QDir::isAbsolutePath(entry))
            folders << entry;
    // With no folder to search, the lookup would fall back to the process's own PATH.
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(name, folders);
}

void startDetached(const QString &absolutePath, int showState)
{
    QProcess process;
    process.setProgram(absolutePath);
    // The started program runs in the folder that holds it, not in this program's working folder.
    process.setWorkingDirectory(QFileInfo(absolutePath).absolutePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OLBRA_SHOW_STATE"), QString::number(showState));
    process.setProcessEnvironment(environment);
    if (!process.startDetached())
        throw Failure(ErrorCode::ProgramNotStarted,
                      QStringLiteral("The program \"%1\" could not be started: %2").arg(absolutePath, process.errorString()));
}

ProgramStarter::~ProgramStarter() = default;

void ProgramStarter::startProgram(const QString &name, int showState)
{
    const QString found = findProgram(name, m_facts.programFolder(), qEnvironmentVariable("PATH"));
    if (found.isEmpty())
        throw Failure(ErrorCode::FileNotFound, QStringLiteral("File not found: %1").arg(name));
    startDetached(found, showState);
}

} // namespace olbra
