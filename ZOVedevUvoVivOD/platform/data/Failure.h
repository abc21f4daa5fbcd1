#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

namespace olbra {

/// What a failure means for whoever must act on it, set where the failure is made: the number is
/// for people and files, the reason for the code that decides what comes next.
enum class Reason {
    Failed,            // anything else
    Busy,              // another program held the database past the wait
    CannotWrite,       // the file or its folder cannot be written
    Unusable,          // the file is not a product database the program can open and read
    Missing,           // no product database where it was looked for
    BackupFailed,      // the copy taken before the change could not be written
    RefusedNewer,      // the NH data is newer than the patch
    RefusedUnreadable, // the NH data's version cannot be read as one
    RefusedLayout,     // the organism record's columns stand where the patch cannot use them
    RefusedRestore,    // the copy is not the one from before this patch, or the database does not carry it
    RefusedLink,       // a link on the file's path that the run, with more rights than its owner, must not follow
    TimedOut,          // the run went past its bound of time (a schema's own code that runs for minutes)
    Usage,             // the command line was wrong
};

/// True for the patch's own refusals: running again will not help.
constexpr bool isRefusal(Reason reason)
{
    return reason == Reason::RefusedNewer || reason == Reason::RefusedUnreadable || reason == Reason::RefusedLayout
        || reason == Reason::RefusedRestore || reason == Reason::RefusedLink;
}

/// The reason as scripts and the audit line read it: "newer", "busy", "read-only", ...
QString reasonName(Reason reason);

/// The program's one failure: a 32-bit number and a description, thrown as an exception, with the
/// reason it was made for.
class Failure : public std::exception {
public:
    Failure(std::int32_t number, QString description, Reason reason = Reason::Failed);

    std::int32_t number() const noexcept { return m_number; }
    const QString &description() const noexcept { return m_description; }
    Reason reason() const noexcept { return m_reason; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::int32_t m_number;
    QString m_description;
    Reason m_reason;
    std::string m_what;
};

// The numbers the program raises, each with its meaning. Misuse of the database layer and of the
// program's own objects carries a small positive number; a refusal of the database engine carries a
// negative number of the HRESULT kind (severity bit and facility 4 above the engine's extended code).
namespace ErrorCode {
inline constexpr std::int32_t Overflow = 6;               // value does not fit the column or counter
inline constexpr std::int32_t OutOfMemory = 7;            // memory ran out
inline constexpr std::int32_t TypeMismatch = 13;          // value of a kind the target cannot take
inline constexpr std::int32_t InternalError = 51;         // a failure from outside the program's own code
inline constexpr std::int32_t FileNotFound = 53;          // program file to start not found
inline constexpr std::int32_t ObjectNotSet = 91;          // a reference that holds none was used
inline constexpr std::int32_t InvalidUseOfNull = 94;      // Null where a number or text is needed
inline constexpr std::int32_t InvalidPropertyValue = 380; // a control refused a value
inline constexpr std::int32_t NoCurrentRecord = 3021;     // BOF or EOF: no row to read or write
inline constexpr std::int32_t NotUpdatable = 3251;        // the recordset cannot be changed
inline constexpr std::int32_t ItemNotFound = 3265;        // no field of that name or position
inline constexpr std::int32_t ObjectClosed = 3704;        // the recordset or connection is closed
inline constexpr std::int32_t ProgramNotStarted = 75;     // the program file could not be run
inline constexpr std::int32_t TransactionState = 3034;    // commit without a transaction, or a second begin
inline constexpr std::int32_t NewerDatabase = 1001;       // the database is newer than the patch: nothing written
inline constexpr std::int32_t UnreadableVersion = 1002;   // the database's version cannot be read: nothing written
inline constexpr std::int32_t RecordLayout = 1003;        // the organism record's columns stand elsewhere: nothing written
inline constexpr std::int32_t DatabaseNotFound = 1004;    // no product database where it was looked for
inline constexpr std::int32_t BackupFailed = 1005;        // the copy taken before the change could not be written: nothing written
inline constexpr std::int32_t RestoreRefused = 1006;      // the copy is not the one named, or not the one from before this patch, or nothing of it is there to undo
inline constexpr std::int32_t CopyUnusable = 1007;        // the copy to restore is missing, damaged, not a database or the database itself
inline constexpr std::int32_t TimedOut = 1008;            // the run went past its bound of time: nothing written
inline constexpr std::int32_t UnsafeLink = 1009;          // a link on the path that the run must not follow: nothing read or written
inline constexpr std::int32_t WrongCommandLine = 1010;    // the command line was wrong: nothing was done

inline constexpr std::int32_t EngineFacility = static_cast<std::int32_t>(0x80040000u);
/// The number of a refusal by the database engine, from its extended result code.
constexpr std::int32_t fromEngine(int extendedCode)
{
    return static_cast<std::int32_t>(0x80040000u | (static_cast<std::uint32_t>(extendedCode) & 0xFFFFu));
}
/// True for the engine's refusal because another program held the database past the wait: its
/// busy code and the extended codes that share its low byte.
constexpr bool isBusy(std::int32_t number) { return (static_cast<std::uint32_t>(number) & 0xFFFF00FFu) == 0x80040005u; }
/// True for the engine's refusal of a value larger than the connection reads or writes.
constexpr bool isTooBig(std::int32_t number) { return (static_cast<std::uint32_t>(number) & 0xFFFF00FFu) == 0x80040012u; }
/// True for the engine's refusal to write: the file cannot be written, nor its folder (its
/// read-only code and the extended codes that share its low byte).
constexpr bool isWriteRefusal(std::int32_t number) { return (static_cast<std::uint32_t>(number) & 0xFFFF00FFu) == 0x80040008u; }
} // namespace ErrorCode

} // namespace olbra
