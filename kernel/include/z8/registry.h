// Function-block registry: the built-in blocks, the named-function table and
// the blocks of block plug-ins ("Fb_*" libraries in the runtime's folder),
// all reached through one `BlockHandler` form and bound by name when a
// virtual machine is built.
//
// Handlers are never stored in the database: tables 12, 13 and 16 hold a
// handler tag, a small generation-tagged index into the kernel's handler
// table (FbHandlerOf). A tag from another process or from before the
// plug-ins were freed resolves to null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "z8/codefile.h"
#include "z8/library.h"
#include "z8/z8plugin.h"

// ---- Records of the database ----------------------------------------------

// Table 12: every class the registry can bind (index from 0, used end = count).
struct Z8KnownClass {
  uint32_t name;           // VM address of the name (registry region)
  uint32_t classBytes;     // rounded up to 8
  uint32_t instanceBytes;  // rounded up to 8
  uint32_t handler;        // handler tag
  uint32_t classData;      // VM address in table 14, 0 when it has none
  uint16_t flags;          // 1
  uint16_t codeNumber;     // the code's number for the class, 0 when not named
};
static_assert(sizeof(Z8KnownClass) == 24);
static_assert(offsetof(Z8KnownClass, classData) == 16);
static_assert(offsetof(Z8KnownClass, codeNumber) == 22);

// Table 13: the application's block instances, from index 1 in code order.
struct Z8BlockInstance {
  uint16_t classIndex;     // index in table 12
  uint16_t flags;          // the class's flag word; bit 15: per-cycle call
  uint32_t handler;        // handler tag
  uint32_t classData;      // VM address, or 0
  uint32_t instanceData;   // VM address in table 15, or 0
  uint32_t dataWord;       // the code's data word of the instance
};
static_assert(sizeof(Z8BlockInstance) == 20);
static_assert(offsetof(Z8BlockInstance, instanceData) == 12);

enum : uint16_t { Z8IF_PER_CYCLE = 0x8000 };

// Table 16: the functions the application calls, from index 1 in list order.
struct Z8CalledFunction {
  uint32_t name;      // VM address of the (completed) name in the code
  uint32_t handler;   // handler tag
  uint16_t bound;     // 1 bound, 0 missing
  uint16_t reserved;
};
static_assert(sizeof(Z8CalledFunction) == 12);

// ---- Sources (the installed library's tables, z8/library.h) -----------------

// The argument list of a built-in handler, or null (plug-in blocks, missing
// functions, placeholders). The code check holds every call of a bound
// instance or function against it; a call through a reference is held
// against it when it runs.
const char* FbArgList(BlockHandler handler);

// ---- Block plug-ins ------------------------------------------------------------

inline constexpr unsigned kFbPluginNameMax = 200;
inline constexpr unsigned kFbNameLength = 32;  // 31 characters and a zero

// File names of block plug-ins that failed to load (the operator window
// shows them). Holds the first 19 failures.
struct MissingDllList {
  uint32_t count;
  char16_t names[20][50];
};
extern MissingDllList g_missingDllList;
// The operator window reads the list while the supervisor's plug-in load
// writes it: it takes a copy here, and the supervisor empties it here.
MissingDllList CopyMissingDllList(const MissingDllList& list);
void ClearMissingDllList();

// The folder searched for block and driver plug-ins: the runtime program's
// folder unless set (tests set their own; null or "" restores the default).
void SetPluginFolder(const char* folder);
std::string PluginFolder();

// Loads the "Fb_" plug-ins of the plug-in folder and collects their block
// names. 1 when at least one name was collected. Run it while no virtual
// machine is being built.
int LoadFbDlls();
// Unloads the block plug-ins, forgets their names and invalidates every
// handler tag handed out so far: true. While a machine whose classes were
// bound is neither closed nor freed, nothing is unloaded: false.
bool FreeFbDlls();
// Collected plug-in block names (tests and the operator window).
unsigned FbPluginNameCount();
const char* FbPluginName(unsigned i);

// ---- Registry walk ----------------------------------------------------------------

enum FbWalkPart { FB_PART_BUILTIN = 0, FB_PART_OTHER = 1 };

enum FbWalkCommand : uint16_t {
  FBW_COUNT = 1,          // count one class
  FBW_APPEND = 2,         // append the class to table 12 of `db`
  FBW_DATA_TOTAL = 4,     // add its class-data size to `total`
  FBW_SIZE_INSTANCE = 6,  // by `classNumber` (non-zero) or `name`: add the instance size, stop
  FBW_BIND = 7            // by `name`: store the handler, stop
};

struct FbWalkRecord {
  uint32_t count = 0;
  uint64_t total = 0;
  Z8STR_DBTABLE* db = nullptr;
  uint16_t classNumber = 0;
  const char* name = nullptr;
  BlockHandler handler = nullptr;
};

// Walks one part (built-ins, or the named-function table then the plug-in
// names) with a registry command; answers the continue flag (0 when a step
// found what it looked for).
int FbRegistryWalk(uint16_t command, FbWalkRecord* rec, int part);
void FbRegistryStep(const char* name, BlockHandler handler, uint16_t command, FbWalkRecord* rec,
                    int* cont);

// Classes over both parts (capacity of table 12) and their class-data total
// (raw size of table 14).
uint32_t FbClassCount();
uint32_t FbClassDataTotal();

// ---- Sizing and binding of an application ------------------------------------------

// Bytes of table 15 for the code's instances.
uint32_t SizeInstanceData(const CodeImage& code);

// The data word of every instance record of the code, in order (an online
// change keeps those of the instances that exist).
std::vector<uint32_t> InstanceDataWords(const CodeImage& code);

// Fills table 12 with every known class, gives the classes that the code
// lists their code number (names it lacks go to table 22), places the class
// data in table 14 and (with `initClasses`) sends each class command 4.
// Answers 0.
int InitBlockClasses(const CodeImage& code, Z8STR_DBTABLE* db, bool initClasses = true);

// Fills table 13 from the code's instances. With `init`, each bound instance
// gets commands 6, 12 (with its name) and 11; without, the per-cycle bit of
// an entry is kept. An instance whose class is unknown, or whose data would
// not fit table 15, gets `UnboundBlockHandler` and halts the machine. Answers 0.
int BindBlockInstances(const CodeImage& code, Z8STR_DBTABLE* db, bool init);

// Fills table 16 from the called-function list; a name that nothing binds
// gets `MissingFunctionHandler`, goes to table 22 and halts the machine.
// Answers 0.
int BindBlockClasses(const CodeImage& code, Z8STR_DBTABLE* db);

// Command 9: 1; everything else 0.
uint32_t UnboundBlockHandler(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instanceData,
                             const uint16_t* args);
// Command 9: 1; any other command zeroes the result variable (the word after
// the counted arguments) by the type code in the word after it. The
// interpreter's call carries no type code: it hands over the result alone.
uint32_t MissingFunctionHandler(uint16_t command, Z8STR_DBTABLE* db, void* classData,
                                void* instanceData, const uint16_t* args);

// ---- Handler tags ---------------------------------------------------------------------

// The tag of a handler (0 for null or when the table is full).
uint32_t FbHandlerTag(BlockHandler handler);
// The handler of a tag; null for 0 and for a stale tag.
BlockHandler FbHandlerOf(uint32_t tag);
