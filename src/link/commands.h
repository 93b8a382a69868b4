#pragma once
// The seven normal-mode commands: one request builder and one response
// handler each. Builders fill Length and Payload of a queued record from the
// parameter image and the access state; handlers store what an accepted
// response carries.

#include "core/command_record.h"
#include "core/parameter_image.h"

namespace qz {

// Fixed payload lengths of the parameter commands.
inline constexpr int MODEL_NAME_LENGTH = 8;
inline constexpr int SERIAL_NUMBER_LENGTH = 6;
inline constexpr int ITEM_LENGTH = 2;
inline constexpr int FIRMWARE_VERSION_LENGTH = 2;

// Builders. A record whose Direction is not DIR_WRITE is a read request and
// carries no payload.
void subReqAccessMode(CommandRecord& rec, const AccessState& access);
void subReqParamInit(CommandRecord& rec);
void subReqModelName(CommandRecord& rec, const ParameterImage& params);
void subReqSerialNumber(CommandRecord& rec, const ParameterImage& params);
void subReqItem04(CommandRecord& rec, const ParameterImage& params);
void subReqFirmwareVersion(CommandRecord& rec, const ParameterImage& params);
void subReqItem06(CommandRecord& rec, const ParameterImage& params);

// Whether the handler of the response's code stores a value from it: a
// parameter command whose payload has the field's length.
bool responseStoresValue(const CommandRecord& rec);

// Handlers. A response of another length than the command's leaves the field
// as it was.
// Sets accessOpen as the controller confirms the mode (0 closed, 1 or 2 open).
void subRespAccessMode(const CommandRecord& rec, bool& accessOpen);
void subRespYield(const CommandRecord& rec);
void subRespModelName(const CommandRecord& rec, ParameterImage& params);
void subRespSerialNumber(const CommandRecord& rec, ParameterImage& params);
void subRespItem04(const CommandRecord& rec, ParameterImage& params);
void subRespFirmwareVersion(const CommandRecord& rec, ParameterImage& params);
void subRespItem06(const CommandRecord& rec, ParameterImage& params);

}  // namespace qz
