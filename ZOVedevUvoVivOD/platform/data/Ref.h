#pragma once

#include "data/Failure.h"

#include <memory>
#include <utility>

namespace olbra {

/// A reference to one object, or none. Using it while it holds none raises ObjectNotSet.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::unique_ptr<T> object) : m_object(std::move(object)) {}
    template <class U>
    Ref(std::unique_ptr<U> object) : m_object(std::move(object)) {}

    T *operator->() const { return &get(); }
    T &operator*() const { return get(); }
    T &get() const
    {
        if (!m_object)
            throw Failure(ErrorCode::ObjectNotSet, QStringLiteral("Object variable not set"));
        return *m_object;
    }
    bool isNone() const noexcept { return !m_object; }
    /// Releases the object; the reference holds none afterwards.
    void reset() noexcept { m_object.reset(); }

private:
    std::unique_ptr<T> m_object;
};

} // namespace olbra
