/*
 * Builds and reads the SQLite product databases that the benchmarks run on. makeProductDatabase
 * writes the demo database through TestDatabase and may replace its update history;
 * makeBlobDatabase starts from it and adds bulk random data; copyFile duplicates a file. The
 * readers each open a fresh read-only DatabaseReader through firstValue and return one scalar as
 * text.
 */
#include "ProductDatabase.h"

#include "support/DatabaseReader.h"
#include "support/TestDatabase.h"

#include <QFile>

#include <stdexcept>

namespace bench {

namespace {

// Opens a new read-only connection for each query and returns the first value as a string, so
// numbers come back as their text.
QString firstValue(const QString &path, const QString &sql)
{
    DatabaseReader::Options options;
    options.readOnly = true;
    return DatabaseReader(path, options).scalar(sql).toString();
}

} // namespace

void makeBlobDatabase(const QString &path, qint64 blobBytes)
{
    // Row count is blobBytes / BlobBytes by integer division, so 1 GiB gives 16384 rows of 64 KiB,
    // and any remainder is dropped.
    constexpr qint64 BlobBytes = 64 * 1024;
    makeProductDatabase(path);
    // Table and rows are made in one transaction, so the file gains them together.
    DatabaseReader(path).exec(QStringLiteral("BEGIN; CREATE TABLE blobs (b BLOB);"
                                             " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                                             " INSERT INTO blobs SELECT randomblob(%2) FROM n; COMMIT;")
                                  .arg(blobBytes / BlobBytes)
                                  .arg(BlobBytes));
}

void makeProductDatabase(const QString &path, qint64 historyRows)
{
    const TestDatabase db(path, TestDatabase::demoSql());
    // The default of -1 keeps the shipped history as it is.
    if (historyRows < 0)
        return;
    // Reasons of earlier patches, as long as real ones, none equal to this patch's key.
    db.exec(QStringLiteral("BEGIN; DELETE FROM updates;"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                           " INSERT INTO updates (Date, Minor, Build, Reason)"
                           " SELECT date('2000-01-01', '+' || (i % 7000) || ' days'), 0, i % 100,"
                           "        printf('Patch %07d-earlier reference data update', i) FROM n;"
                           "COMMIT;")
                .arg(historyRows));
}

void copyFile(const QString &from, const QString &to)
{
    // QFile::copy refuses to overwrite an existing file, so the target is removed first.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw std::runtime_error(QStringLiteral("cannot copy %1 to %2").arg(from, to).toStdString());
}

// toLongLong gives 0 for text that is not a number.
qint64 historyRowCount(const QString &path) { return firstValue(path, QStringLiteral("SELECT count(*) FROM updates")).toLongLong(); }

QString writtenState(const QString &path)
{
    // quote() writes NULL as NULL and strings in single quotes, so an empty string and a missing
    // value read differently.
    return firstValue(path, QStringLiteral(
        "SELECT (SELECT quote(PRO) || ' ' || quote(RES) || ' ' || quote(MLF) FROM NHBASE WHERE ID = 1)"
        " || ' | ' || (SELECT quote(lastupdated) || ' ' || quote(DBVersion) FROM Panels WHERE panelcode = 'NH' ORDER BY rowid LIMIT 1)"
        " || ' | ' || (SELECT count(*) FROM updates)"
        " || ' | ' || (SELECT quote(Date) || ' ' || quote(Minor) || ' ' || quote(Build) || ' ' || quote(Reason)"
        "              FROM updates ORDER BY rowid DESC LIMIT 1)"));
}

QString storedMlfLiteral(const QString &path)
{
    // printf's %!.17g keeps every bit of the double and always shows it as a real.
    return firstValue(path, QStringLiteral("SELECT printf('%!.17g', MLF) FROM NHBASE WHERE ID = 1"));
}

} // namespace bench
