#pragma once

#include "data/Failure.h"

#include <QString>

#include <cstdint>

namespace olbra {

/// The three kinds of message box: failure reports (stop icon, OK), notices (OK, no icon) and the
/// one question (Yes and No, Yes the default, no icon).
enum class BoxKind { Failure, Notice, Question };

/// The answer codes of the boxes.
namespace Answer {
inline constexpr std::int16_t OK = 1;
inline constexpr std::int16_t Yes = 6;
inline constexpr std::int16_t No = 7;
} // namespace Answer

/// The title of a box that names none.
QString programTitle();

/// The modal boxes a run shows: on screen for the window's program, on standard error for the
/// command line, recorded by the tests' stand-in.
class MessageBoxes {
public:
    virtual ~MessageBoxes();

    /// Shows a modal box and returns its answer code (Answer::OK, Yes or No).
    virtual std::int16_t messageBox(BoxKind kind, const QString &title, const QString &text) = 0;
    /// Shows a failure report: the failure and where it happened, and the text of its box. By
    /// default the box; a desktop without boxes may keep the parts apart.
    virtual std::int16_t reportFailure(const Failure &failure, const QString &context, const QString &title, const QString &text);

    /// A box whose empty title shows the program's title.
    std::int16_t show(BoxKind kind, const QString &text, const QString &title = {});
};

} // namespace olbra
