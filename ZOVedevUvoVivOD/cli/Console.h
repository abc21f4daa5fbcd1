#pragma once

#include "desktop/Desktop.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace CommandLine {

/// One error report as the command line keeps it for its summary.
struct Report {
    qint32 number;
    QString description;
    QString context;
};

/// The desktop of a run without a window: what would be a box goes to standard error, as the box
/// would read, and every error report and notice is also kept for the summary, a failure no routine
/// caught included (the run then goes on to its summary instead of ending). It is the desktop in
/// use for its lifetime.
class Console : public olbra::Desktop {
public:
    /// readOnly: the connections it makes write nothing.
    explicit Console(bool readOnly);
    ~Console() override;
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    std::int16_t messageBox(olbra::BoxKind kind, const QString &title, const QString &text) override;
    std::int16_t reportFailure(const olbra::Failure &failure, const QString &context, const QString &title, const QString &text) override;
    void startProgram(const QString &name, int showState) override;
    void endProgram(int exitCode) override;
    void endWithUncaughtFailure(const olbra::Failure &failure) override;
    std::unique_ptr<olbra::DataConnection> createDataConnection() override;

    const QList<Report> &reports() const { return m_reports; }
    /// Keeps a report that was not a box: what the run found it would fail on.
    void keep(const Report &report) { m_reports.append(report); }
    /// The notices, as standard error showed them.
    const QStringList &notices() const { return m_notices; }

private:
    bool m_readOnly;
    QList<Report> m_reports;
    QStringList m_notices;
};

} // namespace CommandLine
