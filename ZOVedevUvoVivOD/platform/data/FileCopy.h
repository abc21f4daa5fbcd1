#pragma once

#include <QString>

#include <optional>

namespace olbra {

class Sha256;

/// Copies what the file at `from` holds into `to` (a new, empty file) when `to` is a descriptor,
/// holes as holes: only what is written on the disk is read and written, so a file of a few
/// kilobytes that claims gigabytes costs a few kilobytes. `hash` (when given) takes every byte of
/// the file, a hole's as zeros, in order: the file's own digest. Why it cannot be done: the data
/// would not fit `room` bytes (-1: not checked), or reading or writing failed; none when done.
std::optional<QString> copyExtents(int from, int to, qint64 room, Sha256 *hash = nullptr);

} // namespace olbra
