// olbra_bench_bare: the least a program on the command line's libraries can be, for olbra_bench.
//
// It links what olbra-patch-nh0108 links (Qt Core and SQLite, nothing of the patch), makes the
// QCoreApplication that every Qt Core program makes, and hands the shell's own SQL to the engine:
// what it costs beyond the sqlite3 shell is the price of the chosen libraries, not of the patch.
//
//   olbra_bench_bare --version          start, print one line, end
//   olbra_bench_bare --read FILE SQL    open FILE read-only, print every row SQL yields
//   olbra_bench_bare --write FILE SQL   open FILE, run SQL (its own transaction)
#include <QCoreApplication>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace {

int fail(sqlite3 *db, const char *what)
{
    std::fprintf(stderr, "olbra_bench_bare: %s: %s\n", what, db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return 2;
}

// Each row as the shell prints it by default: values joined by '|'.
int printRow(void *, int columns, char **values, char **)
{
    for (int column = 0; column < columns; ++column)
        std::printf("%s%s", column ? "|" : "", values[column] ? values[column] : "");
    std::putchar('\n');
    return 0;
}

int run(const char *file, const char *sql, bool write)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file, &db, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return fail(db, "open");
    char *message = nullptr;
    if (sqlite3_exec(db, sql, write ? nullptr : printRow, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "olbra_bench_bare: %s\n", message ? message : "exec");
        sqlite3_free(message);
        sqlite3_close(db);
        return 2;
    }
    return sqlite3_close(db) == SQLITE_OK ? 0 : fail(db, "close");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("olbra_bench_bare: Qt %s, SQLite %s\n", qVersion(), sqlite3_libversion());
        return 0;
    }
    if (argc == 4 && (std::strcmp(argv[1], "--read") == 0 || std::strcmp(argv[1], "--write") == 0))
        return run(argv[2], argv[3], std::strcmp(argv[1], "--write") == 0);
    std::fputs("usage: olbra_bench_bare --version | --read FILE SQL | --write FILE SQL\n", stderr);
    return 2;
}
