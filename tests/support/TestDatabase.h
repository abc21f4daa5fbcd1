#pragma once

#include "support/DatabaseReader.h"

#include <QString>

/// A product database file made for one test from SQL text, then read back like any other file
/// (a connection of its own that waits up to 2 s for another program's lock).
class TestDatabase : public DatabaseReader {
public:
    /// Creates (or overwrites) the file at path and runs the SQL on it; throws on a refusal.
    TestDatabase(const QString &path, const QString &sql);

    const QString &path() const { return m_path; }

    /// SQL that adds earlier patches to the demo's history until its page is full, so that the
    /// patch's own history row needs a new page of the file.
    static QString historyFillingItsPage();
    /// The demo schema and data as the repository ships them.
    static QString demoSql();

private:
    QString m_path;
};
