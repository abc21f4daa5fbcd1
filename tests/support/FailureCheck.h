#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace olbra {
class Failure;
}

/// A failure as the checks compare it: "#<number> <description>", so that a wrong number and a
/// wrong description both show in the comparison.
QString failed(std::int32_t number, const QString &description);
QString failed(const olbra::Failure &failure);

/// The failure the action raises, as failed() writes it; any other exception as its message;
/// empty when it raises none.
QString failureOf(const std::function<void()> &action);
