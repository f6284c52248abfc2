// The runtime host: the configuration file, the supervisor thread that owns
// the task servers and carries out the window's commands, the single
// instance and the remote command.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// ---- Configuration ("CorvaneConfig.dat", 5 bytes) ------------------------------

#define RT_CONFIG_FILE "CorvaneConfig.dat"

struct RuntimeConfigRecord {
  uint16_t downloadPort = 1100;  // workbench port of task 0
  uint16_t taskCount = 4;        // supported task number
  uint8_t startMode = 0;         // 0 none, 1 cold, 2 warm, 3 hot
};

// Reads the file: true with all three values when it holds at least 5
// bytes; otherwise false and `config` is left as it was.
bool LoadRuntimeConfig(const std::string& path, RuntimeConfigRecord* config);
// Writes the 5 bytes whole (a new file replacing the old one). False when
// it could not be written.
bool SaveRuntimeConfig(const std::string& path, const RuntimeConfigRecord& config);

// The document of the window: the configuration, read once at start and
// written at every close to the file beside the program.
struct CCorvaneDoc {
  RuntimeConfigRecord config;
  std::string path;  // folder + "/CorvaneConfig.dat"

  // Loads the file; a missing or short file keeps the defaults (false).
  bool Open() { return LoadRuntimeConfig(path, &config); }
  // Saves without asking, whether or not anything changed.
  bool Save() const { return SaveRuntimeConfig(path, config); }
};

// ---- Supervisor --------------------------------------------------------------

struct RuntimeStartBlock {
  void* window = nullptr;       // receiver of the runtime's messages
  uint16_t taskCount = 0;
  uint16_t downloadPort = 0;
  uint16_t eventBasePort = 9001;
};

// Command flags: the window sets them, the supervisor reads them every 10 ms.
extern std::atomic<uint32_t> g_runtimeStopFlag;
extern std::atomic<uint32_t> g_startApplicationFlag;
extern std::atomic<uint32_t> g_stopApplicationFlag;
extern std::atomic<uint8_t> g_startMode;

// Blocks an application needs that no registry entry provides.
struct MissingBlockList {
  uint32_t count;
  char names[50][200];
};
extern MissingBlockList g_missingBlockList;

// The start block the running supervisor copied.
extern RuntimeStartBlock g_startBlock;

// Validates, starts the supervisor and waits (at most 1000 ms) until it has
// initialised. 0, or the error number 1 to 7.
int StartRuntime(const RuntimeStartBlock& block);
// "Runtime start failed (error: %d).\n%s" with the error's text.
std::string RuntimeStartFailedText(int error);
const char* RuntimeStartErrorText(int error);

// True while a supervisor thread runs.
bool RuntimeRunning();
// Waits at most `ms` for the supervisor to end; true when none runs.
bool WaitRuntimeEnded(int ms);

// The supervisor thread's body; returns 0.
uint32_t RuntimeMainThread(RuntimeStartBlock* block);
// Opens every task's workbench server (download port + task) and event
// server (9001 + task). True when every workbench server opened.
bool OpenDownloadSockets(uint16_t downloadPort);
// Stops every task and releases every runtime resource.
void ShutdownRuntime();

// The version block the program carries: four 16-bit parts each of the file
// and product version, and the legal notice.
struct VersionInfo {
  uint16_t file[4];
  uint16_t product[4];
  const char* legal;
};
const VersionInfo& ProgramVersion();
// Build date and time ("Dec 12 2026", "15:30:00").
const char* BuildDate();
const char* BuildTime();

// ---- Single instance and remote command ----------------------------------------

// The name a named object of the given Windows name gets on this machine:
// '\' becomes '_', prefixed by "NS." when CORVANE_IPC_NAMESPACE is NS.
std::string NamedObjectName(const std::string& name);

// Holds a named mutex for the life of the process: an abstract UNIX socket
// bound (and listening) under the mutex's name, which exists only while a
// process holds it. False when another process holds it, or when the
// socket could not be made at all: then failure() says so (the socket's
// name and the system's message), and is empty when another one holds it.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool Acquire(const std::string& mutexName);
  void Release();
  bool held() const { return fd_ >= 0; }
  const std::string& failure() const { return failure_; }
  // The name under which the system lists the socket ("ss -xl"): '@', then
  // "corvane." and the named object's name.
  static std::string SocketName(const std::string& mutexName);

 private:
  int fd_ = -1;
  std::string failure_;
};

// A message to a window of another process: message, wParam, lParam as
// three u32 little-endian on an abstract datagram socket named after the
// window class.
class RemoteCommandReceiver {
 public:
  RemoteCommandReceiver() = default;
  ~RemoteCommandReceiver();
  RemoteCommandReceiver(const RemoteCommandReceiver&) = delete;
  RemoteCommandReceiver& operator=(const RemoteCommandReceiver&) = delete;
  bool Open(const std::string& windowClass);
  void Close();
  int fd() const { return fd_; }
  // The next message (12-byte datagrams only; others are dropped); false
  // when none is waiting.
  bool Receive(uint32_t* message, uint32_t* wParam, uint32_t* lParam);

 private:
  int fd_ = -1;
};
bool SendRemoteCommand(const std::string& windowClass, uint32_t message, uint32_t wParam, uint32_t lParam);

#define RT_WINDOW_CLASS "CORVANERUNTIME"
#define RT_INSTANCE_MUTEX "Global\\{60DE938C-421F-4E4F-A74B-6391C498A597}"
#define RT_UTILITY_MUTEX "Corvane_Runtime_Utility_Running"
