#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace olbra {

class HeldFile;

/// Qt reads file names as UTF-8 and puts U+FFFD for bytes that are not: such a name can no longer
/// be opened, and must not pass for a missing file. True when a file other than a folder answers
/// to the path read so.
bool undecodableFileIsThere(const QString &path);

/// The super-journal that the crash journal beside the held file names in its last bytes, as the
/// engine reads it there: empty when it names none (or the journal is not the engine's).
QByteArray superJournalNamedBy(const HeldFile &held);

/// Why the files beside the held database must not be handed to the engine: a journal, log or
/// shared-memory file that is not a regular file (a FIFO would block the engine, a link lead its
/// writes elsewhere), or a crash journal that names as its super-journal anything but one of the
/// engine's own beside the database (the engine would delete that file after rolling the journal
/// back). The reason, for a refusal of the file; none when they may be handed over.
std::optional<QString> besideFilesRefusal(const HeldFile &held);

} // namespace olbra
