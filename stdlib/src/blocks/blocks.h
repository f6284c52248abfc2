// The handlers of the built-in blocks and named functions that the library
// holds, one family per file; builtin_table.cpp gives them their rows.
#pragma once

#include "z8/z8plugin.h"

#define Z8_BUILTIN(name) \
  uint32_t name(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instanceData, const uint16_t* args)

namespace z8std {

// Edges, bistables, the semaphore, counters and the comparator.
Z8_BUILTIN(RTrigBlock);
Z8_BUILTIN(FTrigBlock);
Z8_BUILTIN(RsBlock);
Z8_BUILTIN(SrBlock);
Z8_BUILTIN(SemaBlock);
Z8_BUILTIN(CtuBlock);
Z8_BUILTIN(CtdBlock);
Z8_BUILTIN(CtudBlock);
Z8_BUILTIN(CmpBlock);

// Timers and pulse generators.
Z8_BUILTIN(TonBlock);
Z8_BUILTIN(TofBlock);
Z8_BUILTIN(TpBlock);
Z8_BUILTIN(SigGenBlock);
Z8_BUILTIN(TofrBlock);
Z8_BUILTIN(TprBlock);
Z8_BUILTIN(TmuBlock);
Z8_BUILTIN(TmdBlock);
Z8_BUILTIN(TmuSecBlock);

// Pulses and blinkers, pulse-width modulation, the toggle, the ramp, the
// byte unpacker.
Z8_BUILTIN(BlinkBlock);
Z8_BUILTIN(PlsBlock);
Z8_BUILTIN(BlinkABlock);
Z8_BUILTIN(PwmBlock);
Z8_BUILTIN(FlipFlopBlock);
Z8_BUILTIN(RampBlock);
Z8_BUILTIN(Unpack8Block);

// Date triggers and the current date and time; alarms.
Z8_BUILTIN(DtAtBlock);
Z8_BUILTIN(DtEveryBlock);
Z8_BUILTIN(DtCurDateTimeBlock);
Z8_BUILTIN(AlarmMBlock);
Z8_BUILTIN(AlarmABlock);

// Serial I/O.
Z8_BUILTIN(SerioBlock);
Z8_BUILTIN(SerioBBlock);

// The CSV log, curve and surface interpolation.
Z8_BUILTIN(LogFileCsvBlock);
Z8_BUILTIN(CurveLinBlock);
Z8_BUILTIN(SurfLinBlock);

// Queues, chart steps and the signal player.
Z8_BUILTIN(FifoBlock);
Z8_BUILTIN(LifoBlock);
Z8_BUILTIN(SfcStepBlock);
Z8_BUILTIN(SfcInitStepBlock);
Z8_BUILTIN(SigPlayBlock);

// The active/standby status blocks.
Z8_BUILTIN(GetActiveRtStatBlock);
Z8_BUILTIN(ActiveRtSwitchBlock);

// Stack, averages and signal processing.
Z8_BUILTIN(StackIntBlock);
Z8_BUILTIN(AverageBlock);
Z8_BUILTIN(AverageLBlock);
Z8_BUILTIN(HysterBlock);
Z8_BUILTIN(HysterAccBlock);
Z8_BUILTIN(LimAlrmBlock);
Z8_BUILTIN(IntegralBlock);
Z8_BUILTIN(DerivateBlock);
Z8_BUILTIN(FilterOrder1Block);

// PID controller and the counters with edge reset.
Z8_BUILTIN(PidBlock);
Z8_BUILTIN(CturBlock);
Z8_BUILTIN(CtdrBlock);
Z8_BUILTIN(CtudrBlock);

// Array blocks.
Z8_BUILTIN(ArCountBlock);
Z8_BUILTIN(ArFindBlock);
Z8_BUILTIN(ArFillBlock);
Z8_BUILTIN(ArMinBlock);
Z8_BUILTIN(ArMaxBlock);
Z8_BUILTIN(ArSortBlock);

// Text buffers (named functions).
Z8_BUILTIN(TxbManagerFn);
Z8_BUILTIN(TxbLastErrorFn);
Z8_BUILTIN(TxbNewFn);
Z8_BUILTIN(TxbNewStringFn);
Z8_BUILTIN(TxbFreeFn);
Z8_BUILTIN(TxbClearFn);
Z8_BUILTIN(TxbRewindFn);
Z8_BUILTIN(TxbGetLengthFn);
Z8_BUILTIN(TxbAppendFn);
Z8_BUILTIN(TxbAppendLineFn);
Z8_BUILTIN(TxbAppendEolFn);
Z8_BUILTIN(TxbAppendTxbFn);
Z8_BUILTIN(TxbCopyFn);
Z8_BUILTIN(TxbGetStringFn);
Z8_BUILTIN(TxbSetStringFn);
Z8_BUILTIN(TxbGetLineFn);
Z8_BUILTIN(TxbGetDataFn);
Z8_BUILTIN(TxbSetDataFn);
Z8_BUILTIN(TxbReadFileFn);
Z8_BUILTIN(TxbWriteFileFn);
Z8_BUILTIN(TxbAnsiToUtf8Fn);
Z8_BUILTIN(TxbUtf8ToAnsiFn);
Z8_BUILTIN(TxbSendTcpFn);
Z8_BUILTIN(TxbRcvTcpFn);

// XML documents (named functions); HMIDELMENU shares XMLFREEDOC's handler.
Z8_BUILTIN(XmlManagerFn);
Z8_BUILTIN(XmlLastErrorFn);
Z8_BUILTIN(XmlNewDocFn);
Z8_BUILTIN(XmlFreeDocFn);
Z8_BUILTIN(XmlGetTagNameFn);
Z8_BUILTIN(XmlCheckTagNameFn);
Z8_BUILTIN(XmlSetTagContFn);
Z8_BUILTIN(XmlGetTagContFn);
Z8_BUILTIN(XmlSetTagContTFn);
Z8_BUILTIN(XmlGetTagContTFn);
Z8_BUILTIN(XmlAddChildFn);
Z8_BUILTIN(XmlFirstChildFn);
Z8_BUILTIN(XmlNextChildFn);
Z8_BUILTIN(XmlGetParentFn);
Z8_BUILTIN(XmlGetTagAttribFn);
Z8_BUILTIN(XmlSetTagAttribFn);
Z8_BUILTIN(XmlParseDocFileFn);
Z8_BUILTIN(XmlParseDocTxbFn);
Z8_BUILTIN(XmlWriteDocFileFn);
Z8_BUILTIN(XmlWriteDocTxbFn);
Z8_BUILTIN(XmlGetSybValueFn);
Z8_BUILTIN(XmlSetSybValueFn);

// HMI menus: the menu tree's functions and the menu block.
Z8_BUILTIN(HmiNewMenuFn);
Z8_BUILTIN(HmiNewMenuItemFn);
Z8_BUILTIN(HmiRenameMenuFn);
Z8_BUILTIN(HmiMenuBlock);

}  // namespace z8std
