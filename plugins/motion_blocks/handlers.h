// The functions the plug-in exports: discovery and one handler per block, in
// the order of the block table (the blocks not built yet have none), then the
// handler exported beside the table. The plug-in's sources see these through
// block_table.h, so a definition that strays from its declaration fails to
// build; the tests and fuzz targets call the handlers through them.
#pragma once

#include <cstdint>

#include "z8/z8plugin.h"

// C linkage exports each handler under its plain name, without C++ mangling, and default
// visibility keeps the symbol exported even when the plug-in is built with hidden visibility. C
// linkage also rules out overloading: a definition with the same name but other parameters is a
// conflict, not a second function. In C++ with ordinary linkage it would pass as an overload and
// only the symbol would be missing.
#define OSTREL_EXPORT extern "C" __attribute__((visibility("default")))

OSTREL_EXPORT uint32_t FbDll_IsValid();
OSTREL_EXPORT const char* FbDll_GetBlockName(int32_t index);

// The definitions name the five parameters command, db, cls, inst and args. The command says what
// the call is for (Z8FB_END_INSTANCE is one), cls is data shared by the block's instances, inst is
// the state of one instance, and db with args give Pins what it needs to reach the inputs and
// outputs.
OSTREL_EXPORT uint32_t MC_GEARIN_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_GEAROUT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
// Handles Z8FB_END_INSTANCE itself, ahead of the common Handle: an instance that ends while its
// homing is followed must clear the axis's homing flag. If the flag stayed set, the next homing
// started on that axis would fail with kErrInGroup.
OSTREL_EXPORT uint32_t MC_HOME_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_MOVEABSOLUTE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_MOVEADDITIVE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_MOVERELATIVE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_MOVEVELOCITY_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_PHASING_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_POWER_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_READACTUALPOSITION_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_READAXISERROR_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_READBOOLPARAMETER_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_READPARAMETER_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_READSTATUS_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_RESET_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_STOP_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_WRITEBOOLPARAMETER_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_WRITEPARAMETER_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_READSDO_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_WRITESDO_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_READLOCALDIALL_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_WRITELOCALDOALL_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
// Shares its cycle with MC_READDIGITALOUTPUT_I, where a single bool picks the input or the output
// call. Both read for as long as Enable is 1, with no edge needed.
OSTREL_EXPORT uint32_t MC_READDIGITALINPUT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_READDIGITALOUTPUT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
// Writes once per rising edge of Execute. A value changed while Execute stays 1 does not reach the
// output until the next edge.
OSTREL_EXPORT uint32_t MC_WRITEDIGITALOUTPUT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_READACTUALVELOCITY_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_READAXISINFO_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
// With its relative input at 1 the target is the actual position plus the given one, so 10.0 and
// 2.5 give 12.5. It shares the per-axis flag with MC_HOME_I, so whichever starts second fails, and
// it gives the flag up at the end of the instance in the same way.
OSTREL_EXPORT uint32_t MC_SETPOSITION_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MCV_AXISASSIGN_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_INITMASTER_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_HALT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_READMOTIONSTATE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_READSERIALNO_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_GROUPENABLE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_ADDAXISTOGROUP_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_REMOVEAXISFROMGROUP_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_UNGROUPALLAXIS_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_GRPENABLE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_GRPREADACTPOS_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_GRPREADACTVEL_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_GRPREADSTATUS_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_GRPREADERROR_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
// Done means that the reset was accepted or that none was needed. The state is not read again
// afterwards, so it does not prove that the group has left its error stop.
OSTREL_EXPORT uint32_t MC_GRPRESET_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
// Needs its class data as well as its instance: the counts of holders per group live there, so
// that one instance letting go does not release a stop another still holds.
OSTREL_EXPORT uint32_t MC_GRPSTOP_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_MOVELINEARABSOLUTE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_MOVELINEARRELATIVE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_MOVECIRCABS_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_MOVECIRCREL_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
// The start cycle only sends the pause; the group's state is first read in a later busy cycle. A
// group then found stopping or moving ends the block as aborted.
OSTREL_EXPORT uint32_t MC_GRPINTERRUPT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
// Done as soon as the resume call is accepted, without waiting for motion. An MC_GRPINTERRUPT_I
// still busy on the group ends as aborted once it reads the group as moving.
OSTREL_EXPORT uint32_t MC_GRPCONTINUE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MCV_INCPATHLOADFILECSV_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MCV_GRPMOVEINCPATH_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MCV_CSVFILE_OPEN_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MCV_CSVFILE_CLOSE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MCV_CSVFILE_ADDPOINT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_WRITECMDBUFF(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_READCMDBUFFE(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_WRITECMDTIMEOUT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_HEARTBEAT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MCV_HALT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
// Sends its stop once, at the start, then only asks whether the group has come to rest. Unlike
// MC_GRPSTOP_I it keeps no count and never stops the group again.
OSTREL_EXPORT uint32_t MCV_GRPHALT_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t MC_GRPDISABLE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_READPDO_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t EM_WRITEPDO_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
OSTREL_EXPORT uint32_t XN4_TEST_GET(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
// Stands outside the table's order, so a handler for a new table block belongs above it.
OSTREL_EXPORT uint32_t ECAT_READ_M8R40(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
