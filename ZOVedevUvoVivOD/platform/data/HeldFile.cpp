/*
 * Resolves a path one component at a time, each looked up relative to an O_PATH descriptor of the
 * folder before it. A symbolic link is read and its target's parts take its place at the front of
 * what is left to walk; an absolute target restarts the walk at the root. Every link met is
 * recorded with its owner, so the walk can be refused afterwards when the run's user differs from
 * the file's owner. The last folder's descriptor passes to a HeldFile, and later opens through it
 * accept only the device and inode that the walk recorded.
 */
#include "data/HeldFile.h"

#include "data/EngineCause.h"
#include "data/Failure.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

namespace olbra {

namespace {

// The kernel's own bound on the links one path may pass through.
constexpr int MaxLinks = 40;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// "user 1001 (labA)", or the number alone when the account has no name.
QString userText(uid_t uid)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    // A record that does not fit this buffer makes getpwuid_r fail with ERANGE, and the text falls
    // back to the number alone.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QStringLiteral("user %1 (%2)").arg(uid).arg(QString::fromLocal8Bit(found->pw_name));
    return QStringLiteral("user %1").arg(uid);
}

// What the kernel calls the folder a descriptor holds; empty without /proc.
QByteArray pathOfDescriptor(int fd)
{
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink writes no terminating NUL, and a result that fills the whole buffer may be cut
    // short, so it counts as unknown and gives an empty path.
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    return length > 0 && static_cast<size_t>(length) < sizeof buffer ? QByteArray(buffer, static_cast<qsizetype>(length)) : QByteArray();
}

// "/" and "a" give "/a"; "/x" and "a" give "/x/a".
QByteArray joined(const QByteArray &folder, const QByteArray &name) { return folder.endsWith('/') ? folder + name : folder + '/' + name; }

// A link met on the way: where it stands, whose it is and where it leads.
struct LinkMet {
    QByteArray path;
    QByteArray target;
    uid_t owner;
};

// The walk itself: one component at a time, each opened relative to the folder before it, a link
// read and its target walked in its place. The descriptor of the folder reached last is kept.
class Walker {
public:
    explicit Walker(const QString &shown, QString what = QStringLiteral("The data file")) : m_shown(shown), m_what(std::move(what)) {}
    ~Walker()
    {
        if (m_folder >= 0)
            ::close(m_folder);
    }

    int takeFolder()
    {
        const int folder = m_folder;
        m_folder = -1;
        return folder;
    }
    const QByteArray &folderPath() const { return m_folderPath; }
    const QList<LinkMet> &links() const { return m_links; }

    // Walks the path; the last component's name and what stands there (lstat, zeroed when none).
    // A link as the last component is followed, or (followLast false) is what stands there.
    std::pair<QByteArray, struct stat> walk(const QByteArray &path, bool followLast = true)
    {
        // Empty and "." parts are dropped: "/a//./b" walks a, then b. A ".." part stays and is
        // looked up in the folder held at that moment.
        std::deque<QByteArray> rest;
        for (const QByteArray &part : path.split('/'))
            if (!part.isEmpty() && part != ".")
                rest.push_back(part);
        startAt(path.startsWith('/') ? QByteArray("/") : QByteArray("."));
        // "/" or "." leaves no part to name, so it names a folder rather than a file.
        if (rest.empty())
            fail(EISDIR);
        for (;;) {
            const QByteArray part = rest.front();
            rest.pop_front();
            struct stat info {};
            const bool there = ::fstatat(m_folder, part.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            // Only absence is tolerated; any other error, such as EACCES on a folder, ends the
            // walk.
            if (!there && errno != ENOENT)
                fail(errno);
            // A link that is the last part is kept as found only when followLast is false.
            if (there && S_ISLNK(info.st_mode) && (followLast || !rest.empty())) {
                followLink(part, info, rest);
                // A link whose target has no parts (such as "/") as the last part leaves nothing
                // to name.
                if (rest.empty())
                    fail(EISDIR);
                continue;
            }
            // A zeroed stat, with st_mode 0, is how callers recognise that nothing stands there.
            if (!there)
                info = {};
            if (rest.empty())
                return {part, info};
            // A missing folder on the way gives an empty name: there is no folder to hold.
            if (!there)
                return {QByteArray(), info};
            if (!S_ISDIR(info.st_mode))
                fail(ENOTDIR);
            // enter() opens without following a link, so an entry swapped for a link after the
            // fstatat fails instead of leading elsewhere.
            enter(part);
        }
    }

private:
    [[noreturn]] void fail(int error) const
    {
        throw Failure(engineNumber(EngineCause::CannotOpen), QStringLiteral("%1 \"%2\" cannot be used: %3").arg(m_what, m_shown, systemError(error)),
                      Reason::Unusable);
    }

    void startAt(const QByteArray &where)
    {
        // O_PATH gives a descriptor to walk from without needing read rights on the folder.
        const int folder = ::open(where.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            fail(errno);
        replaceFolder(folder);
        // "." has no literal path, so its name is asked of the kernel.
        m_folderPath = where == "/" ? where : pathOfDescriptor(m_folder);
    }

    void enter(const QByteArray &part)
    {
        const int folder = ::openat(m_folder, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            fail(errno);
        replaceFolder(folder);
        m_folderPath = joined(m_folderPath, part);
    }

    void followLink(const QByteArray &part, const struct stat &info, std::deque<QByteArray> &rest)
    {
        // Forty links are followed at most; the forty-first fails with ELOOP.
        if (m_links.size() >= MaxLinks)
            fail(ELOOP);
        // The buffer has one byte more than lstat reported (PATH_MAX when it reports 0). A target
        // that fills the buffer grew after the lstat, which counts as too long.
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlinkat(m_folder, part.constData(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size())
            fail(length < 0 ? errno : ENAMETOOLONG);
        const QByteArray to(target.data(), static_cast<qsizetype>(length));
        // Recorded with its owner so that refuseUntrustedLinks can judge it once the walk is done.
        m_links.append({joined(m_folderPath, part), to, info.st_uid});
        QList<QByteArray> parts = to.split('/');
        // Pushed in reverse so the target's parts come first and in order: a link to "x/y", with
        // [c] still left, leaves [x, y, c].
        for (auto part = parts.crbegin(); part != parts.crend(); ++part)
            if (!part->isEmpty() && *part != ".")
                rest.push_front(*part);
        // A relative target goes on from the link's own folder; an absolute one starts again at
        // the root.
        if (to.startsWith('/'))
            startAt("/");
    }

    void replaceFolder(int folder)
    {
        if (m_folder >= 0)
            ::close(m_folder);
        m_folder = folder;
    }

    QString m_shown;
    QString m_what;
    int m_folder = -1;
    QByteArray m_folderPath;
    QList<LinkMet> m_links;
};

} // namespace

namespace {

// Refuses the first link of the walk that is not root's, the run's own user's or `owner`'s.
void refuseUntrustedLinks(const QList<LinkMet> &links, uid_t owner, const QString &what, const QString &path, const QString &shown)
{
    const uid_t self = ::geteuid();
    for (const LinkMet &link : links) {
        // Root, the effective user and the given owner are the only link owners accepted.
        if (link.owner == 0 || link.owner == self || link.owner == owner)
            continue;
        throw Failure(ErrorCode::UnsafeLink,
                      QStringLiteral("%1 \"%2\" cannot be used: on its way, \"%3\" is a symbolic link to \"%4\" that %5 owns, and "
                                     "the file it leads to, \"%6\", is %7's; running as %8, the patch follows no link that a user "
                                     "other than the file's owner could have put there. Nothing was read or changed.")
                          .arg(what, path, QFile::decodeName(link.path), QFile::decodeName(link.target), userText(link.owner), shown,
                               userText(owner), userText(self)),
                      Reason::RefusedLink);
    }
}

} // namespace

std::shared_ptr<const HeldFile> HeldFile::walkFor(const QString &path, uid_t owner, const QString &what)
{
    Walker walker(path, what);
    // The last link is not followed: a link at the path itself has st_mode S_IFLNK and is classed
    // as NotRegular below.
    auto [name, info] = walker.walk(QFile::encodeName(path), false);
    std::shared_ptr<HeldFile> held(new HeldFile);
    held->m_name = name;
    held->m_info = info;
    if (name.isEmpty())
        return held;
    // Ownership of the descriptor moves to the HeldFile, so the Walker's destructor leaves it
    // open.
    held->m_folder = walker.takeFolder();
    // The kernel's current name is preferred; the walker's joined path is used only when /proc
    // gives none.
    held->m_folderPath = pathOfDescriptor(held->m_folder);
    if (held->m_folderPath.isEmpty())
        held->m_folderPath = walker.folderPath();
    held->m_found = info.st_mode == 0 ? Found::Nothing : S_ISREG(info.st_mode) ? Found::File : S_ISDIR(info.st_mode) ? Found::Folder : Found::NotRegular;
    // A run as the owner itself follows every link, like any program of that user.
    if (::geteuid() != owner)
        refuseUntrustedLinks(walker.links(), owner, what, path, held->resolvedPath());
    return held;
}

std::shared_ptr<const HeldFile> HeldFile::walk(const QString &path)
{
    Walker walker(path);
    auto [name, info] = walker.walk(QFile::encodeName(path));
    std::shared_ptr<HeldFile> held(new HeldFile);
    held->m_name = name;
    held->m_info = info;
    if (name.isEmpty())
        return held; // a folder on the way is missing: nothing there, nothing held
    held->m_folder = walker.takeFolder();
    held->m_folderPath = pathOfDescriptor(held->m_folder);
    if (held->m_folderPath.isEmpty())
        held->m_folderPath = walker.folderPath();
    if (info.st_mode == 0)
        held->m_found = Found::Nothing;
    else if (S_ISREG(info.st_mode))
        held->m_found = Found::File;
    else if (S_ISDIR(info.st_mode))
        held->m_found = Found::Folder;
    else
        held->m_found = Found::NotRegular;
    // Only a regular file goes on to the /proc check and the link check; other outcomes are
    // returned as found.
    if (held->m_found != Found::File)
        return held;
    // The engine reaches the folder through /proc's name for its descriptor.
    struct stat viaProc {};
    struct stat direct {};
    // The engine opens engineName(), so the /proc entry must reach the very folder held. If stat
    // fails, or finds another device or inode, the engine's names would miss the folder.
    if (::stat(held->engineFolder().constData(), &viaProc) != 0 || ::fstat(held->m_folder, &direct) != 0 || viaProc.st_dev != direct.st_dev
        || viaProc.st_ino != direct.st_ino)
        throw Failure(engineNumber(EngineCause::CannotOpen),
                      QStringLiteral("The data file \"%1\" cannot be used: the /proc file system, through which the patch holds the file's "
                                     "folder, is not there")
                          .arg(path),
                      Reason::Unusable);
    // The link owners are judged against the owner of the file reached (st_uid after the last link
    // was followed), not against the run's user.
    if (held->isPrivileged())
        refuseUntrustedLinks(walker.links(), info.st_uid, QStringLiteral("The data file"), path, held->resolvedPath());
    return held;
}

HeldFile::~HeldFile()
{
    if (m_folder >= 0)
        ::close(m_folder);
}

QString HeldFile::resolvedPath() const { return QFile::decodeName(joined(m_folderPath, m_name)); }

QByteArray HeldFile::engineFolder() const { return "/proc/self/fd/" + QByteArray::number(m_folder); }

QByteArray HeldFile::engineName() const { return engineFolder() + '/' + m_name; }

// Only a regular file can be privileged; Nothing, Folder and NotRegular give false.
bool HeldFile::isPrivileged() const { return m_found == Found::File && m_info.st_uid != ::geteuid(); }

int HeldFile::openFile(int flags) const
{
    if (m_folder < 0) {
        // No folder held reads as a missing file to the caller.
        errno = ENOENT;
        return -1;
    }
    // O_NOFOLLOW fails on a link swapped in at the name, and O_NONBLOCK keeps a FIFO swapped in
    // from blocking the open.
    const int fd = ::openat(m_folder, m_name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat now {};
    // The name may have been replaced after the walk, so the opened file must still be regular and
    // have the walk's device and inode, or it is closed and refused with ESTALE.
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !isSameFile(now)) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

bool HeldFile::statBeside(const char *suffix, struct stat &info) const
{
    if (m_folder < 0) {
        errno = ENOENT;
        return false;
    }
    // Not following a link lets a caller see a link beside the file as a link.
    return ::fstatat(m_folder, (m_name + suffix).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace olbra
