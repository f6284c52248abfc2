// Machines that may call into block plug-ins: from the binding of their
// classes until they are closed or their memory is freed. While any exists,
// the block plug-ins stay loaded (FreeFbDlls refuses).
#pragma once

#include "z8/database.h"

namespace z8plug {

void FbUseBegin(const Z8STR_DBTABLE* db);
void FbUseEnd(const Z8STR_DBTABLE* db);

}  // namespace z8plug
