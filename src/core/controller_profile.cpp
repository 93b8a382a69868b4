/*
 * Finds a model's profile row and the largest figures across rows; an unknown model falls back to
 * the first row.
 */
#include "core/controller_profile.h"

#include <algorithm>

namespace qz {

bool ControllerProfile::appliesTo(const QString& model) const
{
    // Blanks around the name are dropped before the exact comparison, so " QZA-4411 " matches.
    const QString name = model.trimmed();
    for (const char* m : models)
        if (name == QLatin1String(m))
            return true;
    return false;
}

const UpdateBaudRate* ControllerProfile::updateRate(int updateBaudIndex) const
{
    // An index below 0, or at or past the row's rate count, gets nullptr, never an out-of-range
    // element.
    if (updateBaudIndex < 0 || updateBaudIndex >= static_cast<int>(updateRates.size()))
        return nullptr;
    return &updateRates[static_cast<std::size_t>(updateBaudIndex)];
}

const ControllerProfile& profileForModel(const QString& model, std::span<const ControllerProfile> profiles)
{
    for (const ControllerProfile& p : profiles)
        if (p.appliesTo(model))
            return p;
    return profiles.empty() ? defaultControllerProfile() : profiles.front();
}

const ControllerProfile& defaultControllerProfile()
{
    return kControllerProfiles.front();
}

bool hasProfileForModel(const QString& model, std::span<const ControllerProfile> profiles)
{
    return std::any_of(profiles.begin(), profiles.end(),
                       [&](const ControllerProfile& p) { return p.appliesTo(model); });
}

const ControllerProfile& profileWithMostBlocks(std::span<const ControllerProfile> profiles)
{
    // Starting from the default row means an empty span yields it, and strict > keeps the earlier
    // row on a tie.
    const ControllerProfile* most = &defaultControllerProfile();
    for (const ControllerProfile& p : profiles)
        if (p.blockCount > most->blockCount)
            most = &p;
    return *most;
}

int largestBlockCount(std::span<const ControllerProfile> profiles)
{
    return profileWithMostBlocks(profiles).blockCount;
}

qint64 largestFileLength(std::span<const ControllerProfile> profiles)
{
    // Starting at 0, an empty span gives 0, unlike largestBlockCount, which then gives the default
    // row's 512.
    qint64 n = 0;
    for (const ControllerProfile& p : profiles)
        n = std::max(n, p.maxFileLength());
    return n;
}

}  // namespace qz
