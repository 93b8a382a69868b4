#pragma once
// The queue of a run and the two dispatchers: requests are built by their
// command's builder the moment they are queued, accepted responses are handed
// to their command's handler.

#include "core/command_record.h"
#include "core/parameter_image.h"

#include <QtGlobal>

namespace qz {

// Appends a record with the code and direction at index `count` (the queue is
// resized to count + 1 records, the earlier ones kept), builds its request at
// once from the current parameters and access state, and increments count.
void subEnqueueCommand(CommandQueue& queue, qint32& count, quint8 code, quint8 direction, const ParameterImage& params,
                       const AccessState& access);

// Sets the preamble and calls the builder of the record's code. Status and
// Checksum are left as they are.
void subBuildRequest(CommandRecord& rec, const ParameterImage& params, const AccessState& access);

// Calls the handler of the response's own code; other codes do nothing. The
// values go to params, an access mode confirmed to accessOpen.
void subDispatchResponse(const CommandRecord& rec, ParameterImage& params, bool& accessOpen);

// Preamble, Code and Checksum of every record to 0; records stay allocated.
void subClearQueue(CommandQueue& queue);
// Preamble, Code, Status and Checksum to 0.
void subClearRxRecord(CommandRecord& rec);

}  // namespace qz
