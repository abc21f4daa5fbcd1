#include "support/ProgramRun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

ProgramRun runProgram(const QString &program, const QStringList &arguments, const QString &configHome)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun result;
    if (!process.waitForStarted() || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("the program did not run to its end");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    QByteArray audit;
    result.err = QString::fromUtf8(withoutAuditLines(process.readAllStandardError(), &audit));
    result.audit = QString::fromUtf8(audit);
    return result;
}

QByteArray withoutAuditLines(const QByteArray &err, QByteArray *audit)
{
    static const QRegularExpression record(QStringLiteral("^[^: \n]+: audit: "));
    QByteArray kept;
    for (const QByteArray &line : err.split('\n')) {
        if (record.match(QString::fromUtf8(line)).hasMatch()) {
            if (audit)
                *audit += line + '\n';
        } else {
            kept += line + '\n';
        }
    }
    kept.chop(1); // the split's last piece ends the text
    return kept;
}
