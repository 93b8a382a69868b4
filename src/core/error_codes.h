#pragma once
// The error codes, by name. The names, numbers and messages are kept in one
// list, core/error_list.h; this enumeration is made from it. A code travels
// as an Error from where it is raised to where it is shown, and becomes a
// number only there: an exit code, a JSON field, a line of a report, the
// screen.

#include <QtGlobal>

#include <cstddef>

namespace qz {

enum class Error : quint8 {
    None = 0,
#define QZ_ERROR(name, number, english, japanese) name = number,
#include "core/error_list.h"
#undef QZ_ERROR
};

// Every code of the list, in its order (None is not one).
inline constexpr Error kErrorCodes[] = {
#define QZ_ERROR(name, number, english, japanese) Error::name,
#include "core/error_list.h"
#undef QZ_ERROR
};

// The position of `e` in kErrorCodes; std::size(kErrorCodes) for None and
// for every number that is no code of the list.
constexpr std::size_t errorIndex(Error e)
{
    std::size_t i = 0;
    for (Error listed : kErrorCodes) {
        if (listed == e)
            break;
        ++i;
    }
    return i;
}

constexpr bool isListedError(Error e)
{
    return errorIndex(e) < std::size(kErrorCodes);
}

// The list holds each number once, in rising order, none of them 0.
constexpr bool errorListInOrder()
{
    quint8 previous = 0;
    for (Error e : kErrorCodes) {
        if (static_cast<quint8>(e) <= previous)
            return false;
        previous = static_cast<quint8>(e);
    }
    return true;
}
static_assert(errorListInOrder(), "core/error_list.h: each number once, in rising order");

// What a lost device (DeviceLost) has left the controller in, as the step
// that lost it knows; SessionState::ErrorDetail carries it.
enum class LostState : quint8 {
    Unchanged = 1,         // before the erase: nothing on the controller changed
    Erased = 2,            // the erase was sent: no working firmware until the update is finished
    ValuesNotWritten = 3,  // step 7: the new firmware is in, the values are not all written back
};

// The byte ErrorCode holds for an error.
constexpr quint8 code(Error e)
{
    return static_cast<quint8>(e);
}

}  // namespace qz
