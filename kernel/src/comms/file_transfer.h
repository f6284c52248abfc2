// File transfer of the workbench server (request kind 19).
#pragma once

#include "z8/commserver.h"

// Serves the ready kind-19 frame of the slot; a slot that cannot take a
// reply drops the request without effect.
void ServeFileTransfer(CommServer* server, CommClientSlot* slot);

// Closes the server's open transfer file and listing.
void CloseTransferFiles(CommServer* server);
