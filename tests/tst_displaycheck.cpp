/*
 * Checks olbra::DisplayCheck against hand-built and real environments: which platforms Qt would
 * try, where the Wayland socket lies, what missingDisplay reports as missing, how
 * Environment::ofProcess reads the process's variables, and the real probes against sockets, X
 * displays and plugin folders. The pure functions get an Environment value and recording probes
 * that answer from a Machine and log each question in order, so a row can check both the message
 * and which probes ran. Tests that read the real process environment set variables through a guard
 * that puts them back when the test function returns.
 */
#include "window/DisplayCheck.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace DisplayCheck = olbra::DisplayCheck;
using DisplayCheck::Environment;

namespace {

// What the machine answers when asked.
struct Machine {
    // Whether the X server probe answers.
    bool xServer = false;
    // Whether the compositor probe answers.
    bool compositor = false;
    // Whether the Wayland plugin probe answers.
    bool waylandPlugin = false;
};

// Probes that answer as the machine does and note, in order, what they were asked.
DisplayCheck::Probes recording(const Machine &machine, QStringList &asked)
{
    // Three probes, in the order of Probes' members: the X server probe given the DISPLAY bytes,
    // the compositor probe given a socket path, and the plugin probe with no argument. Each
    // captures `machine` and `asked` by reference, so both must outlive the returned Probes.
    return {[&machine, &asked](const QByteArray &display) {
                // This text must match the strings of the `asked` column exactly, for example "X
                // server at :9".
                asked << QStringLiteral("X server at ") + QString::fromLatin1(display);
                return machine.xServer;
            },
            [&machine, &asked](const QString &socket) {
                asked << QStringLiteral("compositor at ") + socket;
                return machine.compositor;
            },
            [&machine, &asked] {
                asked << QStringLiteral("Wayland plugin");
                return machine.waylandPlugin;
            }};
}

// A local socket bound at the path; listening, or only bound, as no program listens on it.
class LocalSocket {
public:
    // Binds a stream socket at `path`; with `listening`, it also listens. ready() tells whether
    // every step succeeded.
    LocalSocket(const QString &path, bool listening)
    {
        // The path in the file system's encoding, as bind expects it.
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // address was zeroed by its `{}`, so the byte after the copied name is zero and ends the
        // path.
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Short-circuits: bind runs only after socket() succeeds, and listen only when asked for
        // and after bind succeeds.
        m_ready = m_socket >= 0 && ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                  && (!listening || ::listen(m_socket, 4) == 0);
    }
    // Closes the descriptor but leaves the socket's file in place. This is how the bound-only
    // socket stays behind in the folder once its scope ends.
    ~LocalSocket()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // Copying is deleted: two owners would close the same descriptor.
    LocalSocket(const LocalSocket &) = delete;
    LocalSocket &operator=(const LocalSocket &) = delete;
    bool ready() const { return m_ready; }

private:
    // Stays -1 when socket() fails, so the destructor closes nothing.
    int m_socket = -1;
    bool m_ready = false;
};

// Sets an environment variable, or unsets it for std::nullopt, and puts it back when done.
class EnvironmentVariable {
public:
    // Records in m_was whether the variable was set and to what, keeping an empty value apart from
    // an unset one, then applies the new value.
    EnvironmentVariable(const char *name, const std::optional<QByteArray> &value)
        : m_name(name), m_was(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    // Puts back the earlier state; a variable that was unset is unset again, not set to empty.
    ~EnvironmentVariable() { set(m_was); }
    // Copying is deleted: a copy would restore the variable a second time.
    EnvironmentVariable(const EnvironmentVariable &) = delete;
    EnvironmentVariable &operator=(const EnvironmentVariable &) = delete;

private:
    // A value sets the variable, even an empty one; nullopt removes it.
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }
    // The name's pointer is kept, not the characters, so it must outlive the guard; the callers
    // pass string literals.
    const char *m_name;
    std::optional<QByteArray> m_was;
};

// Creates an empty file, or empties one already there, and tells whether it could be opened; the
// file is closed when it goes out of scope.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

// Lets these types be data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(DisplayCheck::Environment)
Q_DECLARE_METATYPE(Machine)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class tst_DisplayCheck : public QObject {
    Q_OBJECT

private slots:
    void platformsQtTries_data();
    void platformsQtTries();
    void waylandSocketAsTheClientLibraryFindsIt_data();
    void waylandSocketAsTheClientLibraryFindsIt();
    void missingDisplay_data();
    void missingDisplay();
    void environmentOfTheProcess_data();
    void environmentOfTheProcess();
    void compositorAnswersOnlyWhereOneListens();
    void xServerOfNoServerDoesNotAnswer();
    void waylandPluginByItsFiles();
    void pluginFoldersWhereQtLooks_data();
    void pluginFoldersWhereQtLooks();
};

// With no platform named, the rows expect Wayland first, then xcb, when WAYLAND_DISPLAY is set
// (even to empty) or the session type is wayland; otherwise xcb alone. A named QT_QPA_PLATFORM is
// split on ';' and returned as it stands.
void tst_DisplayCheck::platformsQtTries_data()
{
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QByteArrayList>("platforms");

    const QByteArrayList x11{"xcb"};
    const QByteArrayList waylandThenX11{"wayland", "xcb"};
    QTest::newRow("nothing set") << Environment{} << x11;
    QTest::newRow("DISPLAY") << Environment{.display = ":0"} << x11;
    QTest::newRow("WAYLAND_DISPLAY") << Environment{.waylandDisplay = "wayland-0"} << waylandThenX11;
    QTest::newRow("WAYLAND_DISPLAY and DISPLAY") << Environment{.display = ":0", .waylandDisplay = "wayland-0"} << waylandThenX11;
    // Set but empty still counts as set.
    QTest::newRow("WAYLAND_DISPLAY empty") << Environment{.waylandDisplay = ""} << waylandThenX11;
    QTest::newRow("Wayland session") << Environment{.sessionType = "wayland"} << waylandThenX11;
    QTest::newRow("X11 session") << Environment{.display = ":0", .sessionType = "x11"} << x11;
    // WAYLAND_DISPLAY outweighs an x11 session type.
    QTest::newRow("X11 session with WAYLAND_DISPLAY") << Environment{.waylandDisplay = "wayland-0", .sessionType = "x11"} << waylandThenX11;
    // A named platform replaces everything the environment would suggest.
    QTest::newRow("named") << Environment{.platform = "offscreen", .waylandDisplay = "wayland-0"} << QByteArrayList{"offscreen"};
    // Options after the colon stay part of the entry.
    QTest::newRow("named, with options") << Environment{.platform = "xcb:nomitshm"} << QByteArrayList{"xcb:nomitshm"};
    QTest::newRow("named in turn") << Environment{.platform = "wayland;xcb"} << waylandThenX11;
    // A named xcb is the whole list, even in a Wayland session with WAYLAND_DISPLAY set.
    QTest::newRow("X11 named in a Wayland session") << Environment{.platform = "xcb", .waylandDisplay = "wayland-0", .sessionType = "wayland"} << x11;
}

void tst_DisplayCheck::platformsQtTries()
{
    QFETCH(Environment, environment);
    QFETCH(QByteArrayList, platforms);

    QCOMPARE(DisplayCheck::platformsToTry(environment), platforms);
}

// A WAYLAND_DISPLAY name is joined to XDG_RUNTIME_DIR; when it is unset, wayland-0 is used; an
// absolute path is used as it stands. An empty string means no socket can be found.
void tst_DisplayCheck::waylandSocketAsTheClientLibraryFindsIt_data()
{
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QString>("socket");

    QTest::newRow("a name in the runtime folder") << Environment{.waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000"}
                                                  << QStringLiteral("/run/user/1000/wayland-1");
    QTest::newRow("not set: wayland-0") << Environment{.runtimeDir = "/run/user/1000"} << QStringLiteral("/run/user/1000/wayland-0");
    QTest::newRow("a path") << Environment{.waylandDisplay = "/srv/wayland/socket", .runtimeDir = "/run/user/1000"}
                            << QStringLiteral("/srv/wayland/socket");
    // An absolute path needs no runtime folder.
    QTest::newRow("a path, no runtime folder") << Environment{.waylandDisplay = "/srv/wayland/socket"} << QStringLiteral("/srv/wayland/socket");
    // A bare name without a runtime folder gives no socket path.
    QTest::newRow("a name, no runtime folder") << Environment{.waylandDisplay = "wayland-1"} << QString();
    // A relative runtime folder counts as none.
    QTest::newRow("a name, a relative runtime folder") << Environment{.waylandDisplay = "wayland-1", .runtimeDir = "run"} << QString();
}

void tst_DisplayCheck::waylandSocketAsTheClientLibraryFindsIt()
{
    QFETCH(Environment, environment);
    QFETCH(QString, socket);

    QCOMPARE(DisplayCheck::waylandSocketPath(environment), socket);
}

// `missing` is empty when a display was found; otherwise it joins one message for each platform
// tried, with ", and " before the last. `asked` is the probes in the order they ran.
void tst_DisplayCheck::missingDisplay_data()
{
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<Machine>("machine");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QStringList>("asked");

    const QString notSet = QStringLiteral("DISPLAY is not set");
    const QString noServer = QStringLiteral("DISPLAY=:9 cannot be reached");
    const QString noPlugin = QStringLiteral("WAYLAND_DISPLAY is set but Qt's Wayland plugin is not installed");
    const QString x0 = QStringLiteral("X server at :0");
    const QString x9 = QStringLiteral("X server at :9");
    const QString compositor1 = QStringLiteral("compositor at /run/user/1000/wayland-1");
    const QString compositor0 = QStringLiteral("compositor at /run/user/1000/wayland-0");
    const QString plugin = QStringLiteral("Wayland plugin");
    // Every probe answers.
    const Machine everything{.xServer = true, .compositor = true, .waylandPlugin = true};
    // No probe answers.
    const Machine nothing{};
    // The plugin probe alone fails.
    const Machine noWaylandPlugin{.xServer = true, .compositor = true, .waylandPlugin = false};
    // The compositor probe alone fails.
    const Machine noCompositor{.xServer = true, .compositor = false, .waylandPlugin = true};
    const Environment wayland1{.waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000"};
    const Environment wayland1WithX{.display = ":0", .waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000"};
    const Environment wayland1WithDeadX{.display = ":9", .waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000"};
    const Environment waylandSession{.sessionType = "wayland", .runtimeDir = "/run/user/1000"};

    // X11, the only platform tried outside a Wayland session.
    QTest::newRow("nothing set") << Environment{} << everything << notSet << QStringList{};
    // DISPLAY set: the X server is asked once, and its answer leaves nothing missing.
    QTest::newRow("X server answers") << Environment{.display = ":0"} << everything << QString() << QStringList{x0};
    // DISPLAY of no server: it is asked once, and the message names that DISPLAY.
    QTest::newRow("DISPLAY of no server") << Environment{.display = ":9"} << nothing << noServer << QStringList{x9};
    // Without DISPLAY, nothing is asked; the message comes straight from the environment.
    QTest::newRow("xcb named, no DISPLAY") << Environment{.platform = "xcb"} << everything << notSet << QStringList{};
    QTest::newRow("xcb with options, no DISPLAY") << Environment{.platform = "xcb:nomitshm"} << everything << notSet << QStringList{};
    // XCB in capitals is taken as xcb.
    QTest::newRow("XCB named in capitals") << Environment{.platform = "XCB", .display = ":9"} << nothing << noServer << QStringList{x9};
    // Only xcb is considered, so Wayland is never probed even though WAYLAND_DISPLAY and a
    // compositor are there.
    QTest::newRow("xcb named in a Wayland session, no DISPLAY")
        << Environment{.platform = "xcb", .waylandDisplay = "wayland-1", .sessionType = "wayland", .runtimeDir = "/run/user/1000"}
        << everything << notSet << QStringList{};
    QTest::newRow("X11 session, no DISPLAY") << Environment{.sessionType = "x11", .runtimeDir = "/run/user/1000"} << everything << notSet
                                             << QStringList{};

    // Wayland first where WAYLAND_DISPLAY or the session type says so; X11 is asked only after it.
    QTest::newRow("Wayland: compositor and plugin") << wayland1 << everything << QString() << QStringList{compositor1, plugin};
    // Wayland is asked first and succeeds, so the X server is never asked although DISPLAY is set.
    QTest::newRow("Wayland and X11 there") << wayland1WithX << everything << QString() << QStringList{compositor1, plugin};
    // Both messages, Wayland's first, then X11's.
    QTest::newRow("no plugin, no DISPLAY") << wayland1 << noWaylandPlugin << noPlugin + QStringLiteral(", and ") + notSet
                                           << QStringList{compositor1, plugin};
    // The plugin is missing, but the X11 fallback answers, so nothing is reported.
    QTest::newRow("no plugin, X server answers") << wayland1WithX << noWaylandPlugin << QString() << QStringList{compositor1, plugin, x0};
    // Here the compositor answers but the plugin and the X server at :9 do not.
    QTest::newRow("no plugin, DISPLAY of no server")
        << wayland1WithDeadX << Machine{.compositor = true} << noPlugin + QStringLiteral(", and ") + noServer
        << QStringList{compositor1, plugin, x9};
    // The plugin is asked only after the compositor answers.
    QTest::newRow("no compositor: the plugin is not asked")
        << wayland1 << noCompositor << QStringLiteral("WAYLAND_DISPLAY=wayland-1 cannot be reached, and DISPLAY is not set")
        << QStringList{compositor1};
    // The compositor is missing, but the X11 fallback answers, so nothing is reported.
    QTest::newRow("no compositor, X server answers") << wayland1WithX << noCompositor << QString() << QStringList{compositor1, x0};
    // An empty WAYLAND_DISPLAY reaches no probe at all.
    QTest::newRow("WAYLAND_DISPLAY empty") << Environment{.waylandDisplay = "", .runtimeDir = "/run/user/1000"} << everything
                                           << QStringLiteral("WAYLAND_DISPLAY is empty, and DISPLAY is not set") << QStringList{};
    // An absolute path is probed as it stands, without XDG_RUNTIME_DIR.
    QTest::newRow("WAYLAND_DISPLAY a path, no runtime folder")
        << Environment{.waylandDisplay = "/srv/wayland/socket"} << everything << QString()
        << QStringList{QStringLiteral("compositor at /srv/wayland/socket"), plugin};
    // A bare name without a runtime folder cannot be located, so no compositor is probed.
    QTest::newRow("WAYLAND_DISPLAY a name, no runtime folder")
        << Environment{.waylandDisplay = "wayland-1"} << everything
        << QStringLiteral("WAYLAND_DISPLAY=wayland-1 cannot be reached without XDG_RUNTIME_DIR, and DISPLAY is not set") << QStringList{};
    // A relative runtime folder is treated as no runtime folder.
    QTest::newRow("WAYLAND_DISPLAY a name, a relative runtime folder")
        << Environment{.waylandDisplay = "wayland-1", .runtimeDir = "run"} << everything
        << QStringLiteral("WAYLAND_DISPLAY=wayland-1 cannot be reached without XDG_RUNTIME_DIR, and DISPLAY is not set") << QStringList{};
    // A Wayland session without WAYLAND_DISPLAY probes wayland-0 in the runtime folder.
    QTest::newRow("Wayland session, compositor at wayland-0") << waylandSession << everything << QString() << QStringList{compositor0, plugin};
    // The message blames the session type, since WAYLAND_DISPLAY was never set.
    QTest::newRow("Wayland session, no compositor")
        << waylandSession << noCompositor
        << QStringLiteral("XDG_SESSION_TYPE is wayland but WAYLAND_DISPLAY is not set, and DISPLAY is not set") << QStringList{compositor0};
    // The plugin message names the session type as what asked for Wayland.
    QTest::newRow("Wayland session, no plugin")
        << waylandSession << noWaylandPlugin
        << QStringLiteral("XDG_SESSION_TYPE is wayland but Qt's Wayland plugin is not installed, and DISPLAY is not set")
        << QStringList{compositor0, plugin};
    // When a Wayland connection is handed over (WAYLAND_SOCKET), the compositor is not probed, so
    // the failing compositor goes unnoticed; only the plugin is asked.
    QTest::newRow("a connection handed over is not tested")
        << Environment{.waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000", .waylandSocketGiven = true} << noCompositor << QString()
        << QStringList{plugin};

    // A platform named is the whole list.
    QTest::newRow("wayland named, no plugin") << Environment{.platform = "wayland", .display = ":0", .waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000"}
                                              << noWaylandPlugin
                                              << QStringLiteral("QT_QPA_PLATFORM names wayland but Qt's Wayland plugin is not installed")
                                              << QStringList{compositor1, plugin};
    // Only wayland is named, so no DISPLAY clause follows, and the compositor at wayland-0 is
    // still probed.
    QTest::newRow("wayland named, no WAYLAND_DISPLAY, no compositor")
        << Environment{.platform = "wayland", .runtimeDir = "/run/user/1000"} << noCompositor << QStringLiteral("WAYLAND_DISPLAY is not set")
        << QStringList{compositor0};
    // With WAYLAND_DISPLAY unset, the named wayland finds its compositor at wayland-0.
    QTest::newRow("wayland named, no WAYLAND_DISPLAY, compositor at wayland-0")
        << Environment{.platform = "wayland", .runtimeDir = "/run/user/1000"} << everything << QString() << QStringList{compositor0, plugin};
    // Both named platforms are probed in turn, and their messages follow that order.
    QTest::newRow("wayland then xcb named, neither there")
        << Environment{.platform = "wayland;xcb", .display = ":9", .waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000"} << nothing
        << QStringLiteral("WAYLAND_DISPLAY=wayland-1 cannot be reached, and DISPLAY=:9 cannot be reached") << QStringList{compositor1, x9};
    // Each named entry is probed on its own, so wayland-egl repeats the compositor and plugin
    // questions, and each gets its own message.
    QTest::newRow("three named, none there")
        << Environment{.platform = "wayland;wayland-egl;xcb", .waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000"} << noWaylandPlugin
        << QStringLiteral("QT_QPA_PLATFORM names wayland but Qt's Wayland plugin is not installed, QT_QPA_PLATFORM names wayland-egl "
                          "but Qt's Wayland plugin is not installed, and DISPLAY is not set")
        << QStringList{compositor1, plugin, compositor1, plugin};
    // The probe runs once for each entry, but an identical message is kept once.
    QTest::newRow("the same one twice, said once") << Environment{.platform = "xcb;xcb", .display = ":9"} << nothing << noServer
                                                   << QStringList{x9, x9};
    // The empty entry after ';' is skipped, leaving xcb alone.
    QTest::newRow("an empty name is no platform") << Environment{.platform = "xcb;"} << everything << notSet << QStringList{};

    // Platforms that need no display, or that Qt judges itself: nothing is asked.
    QTest::newRow("offscreen") << Environment{.platform = "offscreen"} << nothing << QString() << QStringList{};
    // Options are ignored when judging the platform's name.
    QTest::newRow("offscreen with options") << Environment{.platform = "offscreen:fontengine=freetype"} << nothing << QString() << QStringList{};
    // DISPLAY is not probed when the named platform is minimal.
    QTest::newRow("minimal with DISPLAY of no server") << Environment{.platform = "minimal", .display = ":9"} << nothing << QString() << QStringList{};
    // With offscreen anywhere in the list, even the xcb before it is not probed and nothing is
    // reported.
    QTest::newRow("xcb, then offscreen in turn") << Environment{.platform = "xcb;offscreen"} << nothing << QString() << QStringList{};
    // eglfs is named alone, so nothing is probed and nothing is reported.
    QTest::newRow("eglfs") << Environment{.platform = "eglfs"} << nothing << QString() << QStringList{};
}

// Runs missingDisplay with recording probes, then compares both the message and the probes' order.
void tst_DisplayCheck::missingDisplay()
{
    QFETCH(Environment, environment);
    QFETCH(Machine, machine);
    QFETCH(QString, missing);
    QFETCH(QStringList, asked);

    // Filled by the recording probes, which hold it by reference.
    QStringList probed;
    QCOMPARE(DisplayCheck::missingDisplay(environment, recording(machine, probed)), missing);
    QCOMPARE(probed, asked);
}

void tst_DisplayCheck::environmentOfTheProcess_data()
{
    QTest::addColumn<std::optional<QByteArray>>("waylandDisplay");
    QTest::addColumn<std::optional<QByteArray>>("waylandSocket");

    // Neither Wayland variable set.
    QTest::newRow("neither set") << std::optional<QByteArray>() << std::optional<QByteArray>();
    // Qt tries Wayland for an empty WAYLAND_DISPLAY too: set is not the same as not set.
    QTest::newRow("WAYLAND_DISPLAY empty") << std::optional<QByteArray>("") << std::optional<QByteArray>();
    // Only WAYLAND_SOCKET's presence is compared, not its value.
    QTest::newRow("WAYLAND_DISPLAY and WAYLAND_SOCKET") << std::optional<QByteArray>("wayland-1") << std::optional<QByteArray>("5");
}

// Sets six real variables through guards. The guards restore them when the function returns, in
// the reverse order of their declaration.
void tst_DisplayCheck::environmentOfTheProcess()
{
    QFETCH(std::optional<QByteArray>, waylandDisplay);
    QFETCH(std::optional<QByteArray>, waylandSocket);

    const EnvironmentVariable platform("QT_QPA_PLATFORM", QByteArray("wayland;xcb"));
    const EnvironmentVariable display("DISPLAY", QByteArray(":5"));
    const EnvironmentVariable wayland("WAYLAND_DISPLAY", waylandDisplay);
    const EnvironmentVariable socket("WAYLAND_SOCKET", waylandSocket);
    const EnvironmentVariable session("XDG_SESSION_TYPE", QByteArray("wayland"));
    const EnvironmentVariable runtime("XDG_RUNTIME_DIR", QByteArray("/run/user/1000"));

    // Reads the real process environment just set.
    const Environment environment = Environment::ofProcess();
    QCOMPARE(environment.platform, QByteArray("wayland;xcb"));
    QCOMPARE(environment.display, QByteArray(":5"));
    QCOMPARE(environment.waylandDisplay.has_value(), waylandDisplay.has_value());
    // The placeholder lets an unset variable and an empty one compare differently.
    QCOMPARE(environment.waylandDisplay.value_or("not set"), waylandDisplay.value_or("not set"));
    QCOMPARE(environment.sessionType, QByteArray("wayland"));
    QCOMPARE(environment.runtimeDir, QByteArray("/run/user/1000"));
    // waylandSocketGiven follows whether WAYLAND_SOCKET is set at all.
    QCOMPARE(environment.waylandSocketGiven, waylandSocket.has_value());
}

// Only a socket that something listens on counts as a compositor; a bound-only socket, a plain
// file, a missing path, a folder or an empty path must not.
void tst_DisplayCheck::compositorAnswersOnlyWhereOneListens()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString listening = folder.filePath(QStringLiteral("listening"));
    const QString boundOnly = folder.filePath(QStringLiteral("bound-only"));
    const QString plainFile = folder.filePath(QStringLiteral("plain-file"));
    // Kept alive to the end of the function, so that the probe can connect.
    const LocalSocket compositor(listening, true);
    QVERIFY(compositor.ready());
    {
        // A socket whose program ended without removing it.
        const LocalSocket leftOver(boundOnly, false);
        // leftOver closes at the end of this block, leaving its socket file bound with nothing
        // listening.
        QVERIFY(leftOver.ready());
    }
    QVERIFY(touch(plainFile));

    // The one path that must answer.
    QVERIFY(DisplayCheck::compositorAnswers(listening));
    QVERIFY(!DisplayCheck::compositorAnswers(boundOnly));
    QVERIFY(!DisplayCheck::compositorAnswers(plainFile));
    QVERIFY(!DisplayCheck::compositorAnswers(folder.filePath(QStringLiteral("missing"))));
    // A folder is not a socket.
    QVERIFY(!DisplayCheck::compositorAnswers(folder.path()));
    QVERIFY(!DisplayCheck::compositorAnswers(QString()));
    // Longer than a local socket's address can hold: no client library could connect there.
    QVERIFY(!DisplayCheck::compositorAnswers(QLatin1Char('/') + QString(200, QLatin1Char('w'))));
}

// Looks for a display with no server by skipping every number from 4000 on that has a socket file
// under /tmp/.X11-unix.
void tst_DisplayCheck::xServerOfNoServerDoesNotAnswer()
{
    int unused = 4000;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused)))
        ++unused;
    // Forms a DISPLAY such as ":4000".
    QVERIFY(!DisplayCheck::xServerAnswers(':' + QByteArray::number(unused)));
}

// The cases expect a folder to hold the plugin only when it has libqwayland-generic.so or
// libqwayland-egl.so as a file. libqwayland.txt, libqxcb.so and a folder named like the plugin do
// not count.
void tst_DisplayCheck::waylandPluginByItsFiles()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir folders(root.path());
    for (const char *name : {"empty", "x11-only", "generic", "egl", "a-folder-of-that-name"})
        QVERIFY(folders.mkdir(QString::fromLatin1(name)));
    QVERIFY(touch(root.filePath(QStringLiteral("x11-only/libqxcb.so"))));
    QVERIFY(touch(root.filePath(QStringLiteral("x11-only/libqwayland.txt"))));
    QVERIFY(touch(root.filePath(QStringLiteral("generic/libqwayland-generic.so"))));
    QVERIFY(touch(root.filePath(QStringLiteral("egl/libqwayland-egl.so"))));
    QVERIFY(folders.mkpath(QStringLiteral("a-folder-of-that-name/libqwayland-generic.so")));
    // Maps a name to its path under root.
    const auto in = [&root](const char *name) { return root.filePath(QString::fromLatin1(name)); };

    // An empty list holds no plugin.
    QVERIFY(!DisplayCheck::waylandPluginIn({}));
    QVERIFY(!DisplayCheck::waylandPluginIn({in("empty")}));
    QVERIFY(!DisplayCheck::waylandPluginIn({in("x11-only")}));
    QVERIFY(!DisplayCheck::waylandPluginIn({in("a-folder-of-that-name")}));
    // Missing and empty folders are passed over, and no folder in this list has the plugin.
    QVERIFY(!DisplayCheck::waylandPluginIn({in("missing"), in("empty"), in("x11-only")}));
    QVERIFY(DisplayCheck::waylandPluginIn({in("generic")}));
    QVERIFY(DisplayCheck::waylandPluginIn({in("egl")}));
    // The plugin in the last folder is still found after the missing and empty ones.
    QVERIFY(DisplayCheck::waylandPluginIn({in("missing"), in("empty"), in("egl")}));
}

// `before` is the folders expected ahead of Qt's own plugin folder.
void tst_DisplayCheck::pluginFoldersWhereQtLooks_data()
{
    QTest::addColumn<std::optional<QByteArray>>("platformPluginPath");
    QTest::addColumn<std::optional<QByteArray>>("pluginPath");
    QTest::addColumn<QStringList>("before");

    QTest::newRow("Qt's own alone") << std::optional<QByteArray>() << std::optional<QByteArray>() << QStringList{};
    // QT_QPA_PLATFORM_PLUGIN_PATH is used as the folder itself, with no subfolder added.
    QTest::newRow("QT_QPA_PLATFORM_PLUGIN_PATH holds them itself")
        << std::optional<QByteArray>("/opt/qpa") << std::optional<QByteArray>() << QStringList{QStringLiteral("/opt/qpa")};
    // QT_PLUGIN_PATH is split on ':'; the empty entry between the two colons is dropped, and each
    // entry gets "/platforms".
    QTest::newRow("QT_PLUGIN_PATH, each in platforms")
        << std::optional<QByteArray>() << std::optional<QByteArray>("/opt/one::/opt/two")
        << QStringList{QStringLiteral("/opt/one/platforms"), QStringLiteral("/opt/two/platforms")};
    // The platform plugin path comes before the plugin path's entries.
    QTest::newRow("both") << std::optional<QByteArray>("/opt/qpa") << std::optional<QByteArray>("/opt/one")
                          << QStringList{QStringLiteral("/opt/qpa"), QStringLiteral("/opt/one/platforms")};
    // Set but empty, both add no folder.
    QTest::newRow("empty values") << std::optional<QByteArray>("") << std::optional<QByteArray>("") << QStringList{};
}

// Sets or unsets both variables for the row; the guards restore them when the function returns.
void tst_DisplayCheck::pluginFoldersWhereQtLooks()
{
    QFETCH(std::optional<QByteArray>, platformPluginPath);
    QFETCH(std::optional<QByteArray>, pluginPath);
    QFETCH(QStringList, before);

    const EnvironmentVariable direct("QT_QPA_PLATFORM_PLUGIN_PATH", platformPluginPath);
    const EnvironmentVariable paths("QT_PLUGIN_PATH", pluginPath);
    // Qt's own folder comes last, after what the environment adds.
    QCOMPARE(DisplayCheck::platformPluginFolders(),
             before + QStringList{QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms")});
}

// Runs the test class under a main function that creates no GUI application.
QTEST_GUILESS_MAIN(tst_DisplayCheck)
#include "tst_displaycheck.moc"
