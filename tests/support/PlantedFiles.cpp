/*
 * Describes and creates each kind of file that can be planted beside a database, and the refusal
 * its opening must produce. plantCases builds the table of cases once, with reason templates.
 * refusalFor fills a template in for real paths. plantedPath picks where each plant goes.
 * plantBeside first appends a super-journal's name to the crash journal when the plant needs one,
 * then puts the plant in place of whatever the engine left at that path.
 */
#include "support/PlantedFiles.h"

#include "support/Leftovers.h"

#include <QFile>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly truncates an existing file. Empty bytes write 0 of 0, so an empty file counts as
    // success.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

const QList<PlantCase> &plantCases()
{
    // Built on the first call only and shared by every later call.
    static const QList<PlantCase> cases = [] {
        const QString named = QStringLiteral("its crash journal \"%1-journal\" names \"%2\" as its super-journal, which is not one of the "
                                             "database engine's files beside it; rolling the journal back would delete that file, so "
                                             "nothing was read or changed");
        const QString superIs = QStringLiteral("its crash journal \"%1-journal\" names the super-journal \"%2\", which is %3, not a "
                                               "regular file; nothing was read or changed");
        const QString beside = QStringLiteral("\"%2\" beside it is %3, not a regular file: the database engine keeps its own file "
                                              "there; nothing was read or changed");
        // Fills in only %3 and leaves %1 and %2 for refusalFor. With "a FIFO", beside becomes
        // "\"%2\" beside it is a FIFO, not a regular file: ...".
        const auto as = [](QString text, const char *kind) { return text.replace(QLatin1String("%3"), QLatin1String(kind)); };
        // SuperJournalOwn is the only case with an empty refusal, meaning the database is expected
        // to open and recover.
        return QList<PlantCase>{
            {Plant::SuperJournalElsewhere, "super-journal in another folder", named},
            {Plant::SuperJournalOtherName, "super-journal beside, not by the engine's naming", named},
            {Plant::SuperJournalLink, "super-journal by the engine's naming, a link", as(superIs, "a link")},
            {Plant::SuperJournalFifo, "super-journal by the engine's naming, a FIFO", as(superIs, "a FIFO")},
            {Plant::SuperJournalOwn, "the engine's own super-journal", QString()},
            {Plant::JournalLink, "the journal a link", as(beside, "a link")},
            {Plant::JournalFifo, "the journal a FIFO", as(beside, "a FIFO")},
            {Plant::LogLink, "the log a link", as(beside, "a link")},
            {Plant::LogFifo, "the log a FIFO", as(beside, "a FIFO")},
            {Plant::IndexSocket, "the log's index a socket", as(beside, "a socket")},
        };
    }();
    return cases;
}

QString refusalFor(const PlantCase &plant, const QString &database, const QString &planted)
{
    // %1 is replaced before %2. For database /d/x.db, "\"%1-journal\"" becomes
    // "\"/d/x.db-journal\"".
    return QString(plant.refusal).replace(QLatin1String("%1"), database).replace(QLatin1String("%2"), planted);
}

// Relies on the enum's order: exactly the first five enumerators, up to SuperJournalOwn, are
// super-journal plants. An enumerator inserted before SuperJournalOwn would change this.
bool needsCrashJournal(Plant plant) { return plant <= Plant::SuperJournalOwn; }

bool needsLog(Plant plant) { return plant == Plant::LogLink || plant == Plant::LogFifo || plant == Plant::IndexSocket; }

QString plantedPath(Plant plant, const QString &database, const QString &victim)
{
    switch (plant) {
    // This plant's path is the victim itself, in the other folder.
    case Plant::SuperJournalElsewhere: return victim;
    case Plant::SuperJournalOtherName: return database + QStringLiteral("-super");
    case Plant::SuperJournalLink:
    case Plant::SuperJournalFifo:
    // These three share one fixed path by the engine's naming, so they differ only in what is made
    // there.
    case Plant::SuperJournalOwn: return database + QStringLiteral("-mj0A1B2C9D3");
    case Plant::JournalLink:
    case Plant::JournalFifo: return database + QStringLiteral("-journal");
    case Plant::LogLink:
    case Plant::LogFifo: return database + QStringLiteral("-wal");
    case Plant::IndexSocket: return database + QStringLiteral("-shm");
    }
    // Reached only by a value outside the declared enumerators.
    return {};
}

bool plantBeside(Plant plant, const QString &database, const QString &victim)
{
    const QString planted = plantedPath(plant, database, victim);
    const QString journal = database + QStringLiteral("-journal");
    // The name is appended before anything is placed, so a failed append leaves nothing planted.
    if (needsCrashJournal(plant) && !nameSuperJournal(journal, QFile::encodeName(planted)))
        return false;
    // What the engine left at the place goes; the plant takes it.
    if (plant != Plant::SuperJournalElsewhere)
        QFile::remove(planted);
    switch (plant) {
    case Plant::SuperJournalElsewhere: return true;
    case Plant::SuperJournalOtherName: return writeFile(planted, "");
    // The engine's own lists the journals of its change; an empty one would mean it was done.
    case Plant::SuperJournalOwn: return writeFile(planted, QFile::encodeName(journal) + '\0');
    case Plant::SuperJournalLink:
    case Plant::JournalLink:
    // A symbolic link at the planted path that points to the victim.
    case Plant::LogLink: return QFile::link(victim, planted);
    case Plant::SuperJournalFifo:
    case Plant::JournalFifo:
    case Plant::LogFifo: return makeFifo(planted);
    case Plant::IndexSocket: return makeSocket(planted);
    }
    return false;
}
