/*
 * Builds the queue of a run and routes each record, by its Code, to its command's request builder
 * or response handler. The clear functions blank a finished run's records and its received record
 * in place.
 */
#include "link/command_queue.h"

#include "link/commands.h"

namespace qz {

void subEnqueueCommand(CommandQueue& queue, qint32& count, quint8 code, quint8 direction, const ParameterImage& params,
                       const AccessState& access)
{
    // A negative count counts as 0; resize keeps the records below count and drops any beyond it.
    if (count < 0)
        count = 0;
    queue.resize(static_cast<size_t>(count) + 1);
    CommandRecord& rec = queue[static_cast<size_t>(count)];
    rec.Code = code;
    rec.Direction = direction;
    // The request is built now, from the parameters as they are when it is queued.
    subBuildRequest(rec, params, access);
    count += 1;
}

void subBuildRequest(CommandRecord& rec, const ParameterImage& params, const AccessState& access)
{
    // The preamble is set for every code, so an unknown code still gets one while its Length and
    // Payload stay as they were.
    rec.Preamble.fill(0xFF);
    switch (rec.Code) {
    case CMD_ACCESS_MODE: subReqAccessMode(rec, access); break;
    case CMD_PARAM_INIT: subReqParamInit(rec); break;
    case CMD_MODEL_NAME: subReqModelName(rec, params); break;
    case CMD_SERIAL_NUMBER: subReqSerialNumber(rec, params); break;
    case CMD_ITEM_04: subReqItem04(rec, params); break;
    case CMD_FIRMWARE_VERSION: subReqFirmwareVersion(rec, params); break;
    case CMD_ITEM_06: subReqItem06(rec, params); break;
    default: break;
    }
}

void subDispatchResponse(const CommandRecord& rec, ParameterImage& params, bool& accessOpen)
{
    switch (rec.Code) {
    case CMD_ACCESS_MODE: subRespAccessMode(rec, accessOpen); break;
    case CMD_PARAM_INIT: subRespYield(rec); break;
    case CMD_MODEL_NAME: subRespModelName(rec, params); break;
    case CMD_SERIAL_NUMBER: subRespSerialNumber(rec, params); break;
    case CMD_ITEM_04: subRespItem04(rec, params); break;
    case CMD_FIRMWARE_VERSION: subRespFirmwareVersion(rec, params); break;
    case CMD_ITEM_06: subRespItem06(rec, params); break;
    default: break;
    }
}

void subClearQueue(CommandQueue& queue)
{
    // Direction, Length, Payload and Status are left as they were.
    for (CommandRecord& rec : queue) {
        rec.Preamble.fill(0);
        rec.Code = 0;
        rec.Checksum = 0;
    }
}

void subClearRxRecord(CommandRecord& rec)
{
    rec.Preamble.fill(0);
    rec.Code = 0;
    rec.Status = 0;
    rec.Checksum = 0;
}

}  // namespace qz
