// The built-in function blocks and the named-function table, in the order the
// block registry walks them.
//
// A named function whose handler is not written yet is served by a
// placeholder that answers its class- and instance-data sizes (commands 2
// and 3) and command 9 with 1, and does nothing else. Each entry is replaced
// by the real handler when that is built.
#include "blocks.h"
#include "z8/registry.h"
#include "z8std/library.h"
#include "z8std/taskcontrol.h"
#include "modbus_blocks.h"

#include <iterator>

namespace {

template <uint32_t ClassBytes, uint32_t InstanceBytes>
uint32_t Placeholder(uint16_t command, Z8STR_DBTABLE*, void*, void*, const uint16_t*) {
  switch (command) {
    case Z8FB_CLASS_SIZE: return ClassBytes;
    case Z8FB_INSTANCE_SIZE: return InstanceBytes;
    case Z8FB_IS_FUNCTION: return 1;
    default: return 0;
  }
}

// A named function or block (they have no class number).
template <uint32_t ClassBytes = 0, uint32_t InstanceBytes = 0>
constexpr BlockHandler Named = Placeholder<ClassBytes, InstanceBytes>;

}  // namespace

using namespace z8std;

// Rows: name, handler and, for the built-ins the library holds, the
// argument list the code check holds each call against.
const FbBuiltinEntry g_fbBuiltins[] = {
    {"R_TRIG", RTrigBlock, "bb"},
    {"F_TRIG", FTrigBlock, "bb"},
    {"RS", RsBlock, "bbb"},
    {"SR", SrBlock, "bbb"},
    {"CTU", CtuBlock, "bbdbd"},
    {"CTD", CtdBlock, "bbdbd"},
    {"CTUD", CtudBlock, "bbbbdbbd"},
    {"CMP", CmpBlock, "ddbbb"},
    {"SEMA", SemaBlock, "bbb"},
    {"TON", TonBlock, "btbt"},
    {"TOF", TofBlock, "btbt"},
    {"TP", TpBlock, "btbt"},
    {"BLINK", BlinkBlock, "btb"},
    {"STACKINT", StackIntBlock, "bbbddbbd"},
    {"SERIO", SerioBlock, "bbssbbbs"},
    {"SERIO_B", SerioBBlock, "bskkddkkddbdd"},
    {"AVERAGE", AverageBlock, "bddd"},
    {"HYSTER", HysterBlock, "dddb"},
    {"LIM_ALRM", LimAlrmBlock, "ddddbbb"},
    {"INTEGRAL", IntegralBlock, "bbddtbd"},
    {"DERIVATE", DerivateBlock, "bdtd"},
    {"FILTERORDER1", FilterOrder1Block, "ddd"},
    {"PWM", PwmBlock, "dddttb"},
    {"SIG_GEN", SigGenBlock, "btdbdbd"},
    {"RAMP", RampBlock, "dddtbd"},
    {"CURVELIN", CurveLinBlock, "dkkkkdbd"},
    {"SURFLIN", SurfLinBlock, "ddkkkkkkdbd"},
    {"UNPACK8", Unpack8Block, "bbbbbbbbb"},
    {"TOFR", TofrBlock, "btbbt"},
    {"TPR", TprBlock, "btbbt"},
    {"PLS", PlsBlock, "btb"},
    {"FLIPFLOP", FlipFlopBlock, "bbb"},
    {"BLINKA", BlinkABlock, "bttb"},
    {"DTAT", DtAtBlock, "dddtbbb"},
    {"DTCURDATETIME", DtCurDateTimeBlock, "bdddddddtb"},
    {"DTEVERY", DtEveryBlock, "bdtb"},
    {"FIFO", FifoBlock, "kbbbkkkkbbddd"},
    {"LIFO", LifoBlock, "kbbbkkkkbbddd"},
    {"ALARM_M", AlarmMBlock, "bbbbb"},
    {"ALARM_A", AlarmABlock, "bbbb"},
    {"LOGFILECSV", LogFileCsvBlock, "bbdsbd"},
    {"TMU", TmuBlock, "bbtbt"},
    {"TMUSEC", TmuSecBlock, "bbdbd"},
    {"TMD", TmdBlock, "bbtbt"},
    // Modbus blocks: outputs that only longer calls pass (the client count,
    // the last counter) lie past the list and are checked where they are used.
    {"MBSLAVEUDP", MbSlaveUdp, "bddbb"},
    {"MBSLAVEUDPEX", MbSlaveUdpEx, "bddbsb"},
    {"MBSLAVERTU", MbSlaveRtu, "bsdb"},
    {"MBSLAVERTUEX", MbSlaveRtuEx, "bsdsb"},
    {"MBSLAVERTUEXD", MbSlaveRtuExd, "bsdsbddddd"},
    {"SIGPLAY", SigPlayBlock, "bdbtbdt"},
    {"ISFCSTEP", SfcStepBlock, "dbtbbb"},
    {"ISFCINITSTEP", SfcInitStepBlock, "dbtbbb"},
    {"AVERAGEL", AverageLBlock, "bqdq"},
    {"HYSTERACC", HysterAccBlock, "dddd"},
    {"MBMASTERTCP", MbMasterTcp, "kbbddddddkktsdbbd"},
    {"MBMASTERRTU", MbMasterRtu, "kbbddddddkktsbbd"},
    {"MBSLAVETCP", MbSlaveTcp, "bdb"},
    {"MBSLAVETCPEX", MbSlaveTcpEx, "bddsb"},
    {"MBSLAVELASTREQ", MbSlaveLastReq, "bsddd"},
};

const NamedFunctionRow g_namedFunctionTable[] = {
    {"TXBMANAGER", TxbManagerFn, "bd"},
    {"TXBAPPEND", TxbAppendFn, "kdkb"},
    {"TXBAPPENDLINE", TxbAppendLineFn, "dsb"},
    {"TXBAPPENDTXB", TxbAppendTxbFn, "ddb"},
    {"TXBAPPENDEOL", TxbAppendEolFn, "db"},
    {"TXBCLEAR", TxbClearFn, "db"},
    {"TXBCOPY", TxbCopyFn, "ddb"},
    {"TXBFREE", TxbFreeFn, "db"},
    {"TXBGETDATA", TxbGetDataFn, "dkkb"},
    {"TXBLASTERROR", TxbLastErrorFn, "d"},
    {"TXBGETLENGTH", TxbGetLengthFn, "dd"},
    {"TXBGETLINE", TxbGetLineFn, "dsb"},
    {"TXBGETSTRING", TxbGetStringFn, "ds"},
    {"TXBNEW", TxbNewFn, "d"},
    {"TXBNEWSTRING", TxbNewStringFn, "sd"},
    {"TXBREADFILE", TxbReadFileFn, "sd"},
    {"TXBREWIND", TxbRewindFn, "db"},
    {"TXBSETDATA", TxbSetDataFn, "dkkb"},
    {"TXBSETSTRING", TxbSetStringFn, "dsb"},
    {"TXBWRITEFILE", TxbWriteFileFn, "dsb"},
    {"TXBANSITOUTF8", TxbAnsiToUtf8Fn, "db"},
    {"TXBUTF8TOANSI", TxbUtf8ToAnsiFn, "db"},
    {"TXBSENDTCP", TxbSendTcpFn, "ddd"},
    {"TXBRCVTCP", TxbRcvTcpFn, "ddd"},
    {"XMLMANAGER", Named<>},
    {"XMLADDCHILD", Named<>},
    {"XMLCHECKTAGNAME", Named<>},
    {"XMLFIRSTCHILD", Named<>},
    {"XMLFREEDOC", Named<>},
    {"XMLLASTERROR", Named<>},
    {"XMLGETSYBVALUE", Named<>},
    {"XMLGETTAGATTRIB", Named<>},
    {"XMLGETTAGCONT", Named<>},
    {"XMLGETTAGCONTT", Named<>},
    {"XMLGETTAGNAME", Named<>},
    {"XMLNEWDOC", Named<>},
    {"XMLNEXTCHILD", Named<>},
    {"XMLPARSEDOCFILE", Named<>},
    {"XMLPARSEDOCTXB", Named<>},
    {"XMLSETSYBVALUE", Named<>},
    {"XMLSETTAGATTRIB", Named<>},
    {"XMLSETTAGCONT", Named<>},
    {"XMLSETTAGCONTT", Named<>},
    {"XMLWRITEDOCFILE", Named<>},
    {"XMLWRITEDOCTXB", Named<>},
    {"XMLGETPARENT", Named<>},
    {"HMINEWMENU", Named<>},
    {"HMINEWMENUITEM", Named<>},
    {"HMIDELMENU", Named<>},
    {"HMIRENAMEMENU", Named<>},
    {"HMIMENU", Named<0, 660>},
    {"ARCOUNT", ArCountBlock, "kkkkdd"},
    {"ARFIND", ArFindBlock, "kkkkdd"},
    {"ARFILL", ArFillBlock, "kkkkb"},
    {"ARMIN", ArMinBlock, "kkkk"},
    {"ARMAX", ArMaxBlock, "kkkk"},
    {"ARSORT", ArSortBlock, "kkkb"},
    {"PID", PidBlock, "bddddddtddbbbddddddddbb"},
    {"CTUR", CturBlock, "bbdbd"},
    {"CTDR", CtdrBlock, "bbdbd"},
    {"CTUDR", CtudrBlock, "bbbbdbbd"},
    {"SYSSTARTTASK", SysStartTask},
    {"SYSSTOPTASK", SysStopTask},
    {"SYSCFGTASK", SysCfgTask},
    {"SYSCFGPROCESS", SysCfgProcess},
    {"GETACTIVERTSTAT", GetActiveRtStatBlock, "bbbdbt"},
    {"ACTIVERTSWITCH", ActiveRtSwitchBlock, "bb"},
    {nullptr, nullptr},
};

static_assert(std::size(g_fbBuiltins) == kFbBuiltinCount);
static_assert(std::size(g_namedFunctionTable) == Z8_NAMED_FUNCTION_MAX);
