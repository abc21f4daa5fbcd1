#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>

#include <functional>
#include <optional>

/// Runs `work` as a user that owns nothing of the test's: root is not held back by file modes, so
/// when the tests run as root, a child process becomes user nobody (no supplementary groups) and
/// hands the bytes back through a pipe; otherwise it runs here, as the tests' own user, who is
/// already not root. Nothing when the child could not be made or did not end well, and `why`
/// then says so.
std::optional<QByteArray> bytesAsAnotherUser(const std::function<QByteArray()> &work, QString *why = nullptr);

/// The same for any value that QDataStream writes and reads.
template <class T>
std::optional<T> asAnotherUser(const std::function<T()> &work, QString *why = nullptr)
{
    const std::optional<QByteArray> bytes = bytesAsAnotherUser(
        [&work] {
            QByteArray written;
            QDataStream out(&written, QIODevice::WriteOnly);
            out << work();
            return written;
        },
        why);
    if (!bytes)
        return std::nullopt;
    T value{};
    QDataStream in(*bytes);
    in >> value;
    return value;
}
