#pragma once
// What the tool must know of a controller model to flash it: how its flash
// is cut into blocks, where the firmware file keeps its version, the update
// rates its boot mode takes, and the model names it answers to. One table
// holds a row per controller; everything else reads the row chosen for the
// controller at hand.

#include "core/update_rates.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <span>

namespace qz {

inline constexpr int FW_HEADER_SIZE = 48;
// What one image data frame carries (its LEN byte 00h): every controller's
// block is this long.
inline constexpr int kImageFrameBytes = 256;

struct ControllerProfile {
    // The model names as step 2 reads them and the forced update offers
    // them, in the order of the forced-update dialog's list.
    std::span<const char* const> models;
    int blockCount = 0;  // image data frames programmed and verified
    int blockSize = 0;   // bytes of one block
    // Where the three version numbers stand in the firmware file's header
    // (one byte each), whatever offset the marker was found at.
    std::array<int, 3> versionOffsets{};
    // The update rates its boot mode takes, by UpdateBaudIndex.
    std::span<const UpdateBaudRate> updateRates;

    // The image: blockCount blocks of blockSize bytes, flashed from
    // address 0.
    constexpr qint64 imageBytes() const { return qint64(blockCount) * blockSize; }
    // The longest firmware file that fits: header plus image.
    constexpr qint64 maxFileLength() const { return FW_HEADER_SIZE + imageBytes(); }
    // The model name as read (blanks around it do not count).
    bool appliesTo(const QString& model) const;
    // The update rate at this index, or nullptr when it takes none there.
    const UpdateBaudRate* updateRate(int updateBaudIndex) const;
};

// The controllers the tool knows, the first the one a model without a row
// of its own is flashed as.
inline constexpr std::array<const char*, 2> kQzaModels{"QZA-4411", "QZA-4410"};
inline constexpr std::array<ControllerProfile, 1> kControllerProfiles{{
    {kQzaModels, 512, 256, {33, 35, 37}, kUpdateBaudRates},
}};

constexpr bool profilesFitTheWire(std::span<const ControllerProfile> profiles)
{
    for (const ControllerProfile& p : profiles) {
        if (p.models.empty() || p.blockCount < 1 || p.blockSize != kImageFrameBytes || p.updateRates.empty())
            return false;
        // The programming and verify commands name the last address in
        // three bytes.
        if (p.imageBytes() > 0x1000000)
            return false;
        for (int offset : p.versionOffsets)
            if (offset < 0 || offset >= FW_HEADER_SIZE)
                return false;
    }
    return !profiles.empty();
}
static_assert(profilesFitTheWire(kControllerProfiles), "every controller's blocks go in image data frames");

// The row of this model in `profiles`; the first row for a model no row
// names (a blank controller, a model the tool does not know).
const ControllerProfile& profileForModel(const QString& model,
                                         std::span<const ControllerProfile> profiles = kControllerProfiles);
// The row a model without a row of its own gets.
const ControllerProfile& defaultControllerProfile();
// Whether a row names this model.
bool hasProfileForModel(const QString& model, std::span<const ControllerProfile> profiles = kControllerProfiles);

// The most any row needs: to size labels, and to read a firmware file before
// the controller is known.
const ControllerProfile& profileWithMostBlocks(std::span<const ControllerProfile> profiles = kControllerProfiles);
int largestBlockCount(std::span<const ControllerProfile> profiles = kControllerProfiles);
qint64 largestFileLength(std::span<const ControllerProfile> profiles = kControllerProfiles);

// The present controller's figures, for the tests and the benchmarks that
// build its files and flash; the product reads the profile chosen.
inline constexpr int FW_BLOCK_COUNT = kControllerProfiles[0].blockCount;
inline constexpr int FW_BLOCK_SIZE = kControllerProfiles[0].blockSize;
inline constexpr std::array<int, 3> kFirmwareVersionOffsets = kControllerProfiles[0].versionOffsets;

}  // namespace qz
