#pragma once
// A controller table for the tests only: today's controller, and a larger
// one (1024 blocks, its version elsewhere in the header) that the product's
// table does not hold, to show that the tool and the simulator follow the
// profile chosen rather than today's figures.

#include "core/controller_profile.h"

#include <array>

namespace qz::test {

inline constexpr std::array<const char*, 1> kLargeModels{"QZB-8800"};
inline constexpr std::array<ControllerProfile, 2> kTestProfiles{{
    kControllerProfiles[0],
    {kLargeModels, 1024, 256, {40, 42, 44}, kUpdateBaudRates},
}};
static_assert(profilesFitTheWire(kTestProfiles));
inline constexpr const ControllerProfile& kLargeProfile = kTestProfiles[1];

}  // namespace qz::test
