#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

/// What may be planted beside a database by whoever may write its folder.
enum class Plant {
    SuperJournalElsewhere, // a crash journal naming a file in another folder as its super-journal
    SuperJournalOtherName, // ... naming a file beside the database, not by the engine's naming
    SuperJournalLink,      // ... by the engine's naming, but a link to the victim
    SuperJournalFifo,      // ... by the engine's naming, but a FIFO
    SuperJournalOwn,       // ... by the engine's naming, a regular file: the engine's own
    JournalLink,           // the journal a link to the victim
    JournalFifo,           // the journal a FIFO
    LogLink,               // the log of a database in write-ahead-log mode a link to the victim
    LogFifo,               // ... a FIFO
    IndexSocket,           // the log's index a socket
};

/// One plant and what opening the database beside it must say.
struct PlantCase {
    Plant plant = Plant::SuperJournalElsewhere;
    const char *name = "";
    /// The refusal's reason, %1 the database, %2 the planted file; empty: the engine's own file,
    /// which is opened and recovered as the engine does.
    QString refusal;
};
Q_DECLARE_METATYPE(PlantCase)

/// The refusal's reason for the database and the file planted beside it.
QString refusalFor(const PlantCase &plant, const QString &database, const QString &planted);

/// Every plant, each once.
const QList<PlantCase> &plantCases();

/// A plant of the crash journal's super-journal: the database needs a crash's journal beside it.
bool needsCrashJournal(Plant plant);
/// A plant of the log's files: the database needs to be in write-ahead-log mode.
bool needsLog(Plant plant);

/// Where the plant goes beside `database`; `victim` is a file of another folder's.
QString plantedPath(Plant plant, const QString &database, const QString &victim);

/// Plants it, in place of what the engine left there; a super-journal is named in the crash's
/// journal beside `database`. True when it was planted.
bool plantBeside(Plant plant, const QString &database, const QString &victim);
