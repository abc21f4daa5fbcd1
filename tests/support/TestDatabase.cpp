/*
 * Builds a product database file for one test. The old file is removed first, a reader then opens
 * the path with create set and a 2000 ms busy wait, the constructor throws if it did not open, and
 * finally the given SQL is run. The statics supply SQL: the shipped demo script, read from the
 * OLBRA_DEMO_SQL path, and extra history rows.
 */
#include "support/TestDatabase.h"

#include <QFile>

#include <stdexcept>

namespace {

DatabaseReader::Options makeOptions()
{
    DatabaseReader::Options options;
    options.create = true;
    options.busyTimeoutMs = 2000;
    return options;
}

// The file goes before the connection that makes it anew is opened.
const QString &removed(const QString &path)
{
    QFile::remove(path);
    return path;
}

} // namespace

TestDatabase::TestDatabase(const QString &path, const QString &sql) : DatabaseReader(removed(path), makeOptions()), m_path(path)
{
    if (!isOpen())
        throw std::runtime_error(("cannot create test database: " + openError()).toStdString());
    exec(sql);
}

QString TestDatabase::historyFillingItsPage()
{
    // The recursion yields i = 1..58, so rows dated 2001-01-02 to 2001-02-28 with Minor 0, Build i
    // and a reason padded to four digits, e.g. XX0001.
    return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 58)"
                          " INSERT INTO updates SELECT date('2001-01-01', '+' || i || ' days'), 0, i,"
                          " printf('Patch XX%04d-earlier reference data for panel XX', i) FROM n;");
}

QString TestDatabase::demoSql()
{
    QFile file(QStringLiteral(OLBRA_DEMO_SQL));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the demo database's SQL cannot be read");
    return QString::fromUtf8(file.readAll());
}
