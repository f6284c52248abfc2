// The kernel-driver interfaces of the master card on Linux: handles, the
// device-interface enumeration of the card driver's interface class, opening
// device paths, device I/O controls and the processor's I/O ports. Behind
// them sits the virtual master card (virtual_card.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace carddrv {

// A handle of this layer (driver files, events, named objects, enumeration
// sets); 0 is no handle. Values are small positive numbers.
using Handle = uint32_t;

// System error codes, as the last error of the calling thread.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorNoMoreItems = 259;

uint32_t GetLastError();
void SetLastError(uint32_t error);

// Closes any handle of this layer; false (kErrorInvalidHandle) for an unknown one.
bool CloseHandle(Handle handle);

// Number of open handles of this layer in the process (for leak checks).
uint32_t OpenHandleCount();

// The operating system's version as the card library asks for it: platform
// id (0 Win32s, 1 Windows 9x, 2 NT) and whether the process is a 32-bit one
// on a 64-bit system. On Linux the port instructions are not open to user
// code, so the platform reports a process whose port and configuration
// accesses go through the port-I/O driver.
struct PlatformInfo {
  bool valid = true;
  uint32_t platformId = 2;
  bool wow64 = true;
};
PlatformInfo QueryPlatform();
void SetPlatformForTesting(const PlatformInfo& info);  // until ResetPlatformForTesting
void ResetPlatformForTesting();

// The card driver's device-interface class.
extern const char kCardInterfaceClass[];  // "{F19D7253-9186-4E26-A5D8-4B16D85FCE98}"

// Device-information set of the present interfaces of a class (0 on failure).
Handle GetClassDevices(const char* interfaceClass);
// True when the set holds entry `index` (else kErrorNoMoreItems).
bool EnumDeviceInfo(Handle set, uint32_t index);
// The device path of interface `index` of the set.
bool GetDeviceInterfacePath(Handle set, uint32_t index, std::string* path);

enum class DeviceProperty { BusNumber, Address, UiNumber, HardwareId };
// Numeric properties into `value`; the hardware id (a multi-string, first
// string only) into `text`. False with the last error when absent.
bool GetDeviceProperty(Handle set, uint32_t index, DeviceProperty property, uint32_t* value,
                       std::string* text);

// Opens a device path of the enumeration or a driver name ("\\.\brisan",
// "\\.\mendal"). 0 with the last error on failure.
Handle CreateFile(const std::string& path);

// A device I/O control; false with the last error on failure.
bool DeviceIoControl(Handle device, uint32_t code, const void* in, uint32_t inBytes, void* out,
                     uint32_t outBytes, uint32_t* returned);

// The processor's I/O port instructions (configuration mechanism 1 on ports
// 0xCF8 and 0xCFC of the simulated machine).
uint32_t PortIn32(uint16_t port);
void PortOut32(uint16_t port, uint32_t value);

// ---- Controls of the card driver (device type 0x22) ----
constexpr uint32_t kCtlIdentify = 0x222064;      // out 12: {bus/slot, BAR0, interrupt line}
constexpr uint32_t kCtlCardQuery = 0x222094;     // out 4: interrupt line
constexpr uint32_t kCtlMapWindows = 0x2220DC;    // in 24: six base-address values
constexpr uint32_t kCtlMappedAddrs = 0x222084;   // out 48: six u64 user-space addresses
constexpr uint32_t kCtlUnmapWindows = 0x2220E0;  // in 4: process count
constexpr uint32_t kCtlIntCount = 0x2221D8;      // out 4
constexpr uint32_t kCtlIntEnable = 0x222160;
constexpr uint32_t kCtlIntDisable = 0x222164;
constexpr uint32_t kCtlUserEvent = 0x22205C;     // in 4 or 8: event handle
constexpr uint32_t kCtlApiEvent = 0x222180;      // in 8: event handle
constexpr uint32_t kCtlTimerPeriod = 0x2221D4;   // in 4: period in ms, 0 stops
constexpr uint32_t kCtlReadInputImage = 0x2221CC;  // in 4: n; out n bytes of the input process image
constexpr uint32_t kCtlCopySetting = 0x2221D0;     // in 8: two values, kept by the card
// ---- Controls of the port-I/O driver (device type 0x8010) ----
// Physical memory is the cards' memory windows at their BAR addresses (a
// read that runs past a window's end returns the bytes up to it; a write
// must fit its window); I/O ports are a little-endian byte space of 64 KiB;
// configuration writes are stored in the function's configuration space.
constexpr uint32_t kCtlPhysRead = 0x80102040;       // in 12: {address, unit size, count}; out size x count
constexpr uint32_t kCtlPhysWrite = 0x80102044;      // in 12 + size x count: the header, then the data
constexpr uint32_t kCtlPortRead8 = 0x80106048;      // in 2: port; out 1
constexpr uint32_t kCtlPortRead16 = 0x8010604C;     // in 2: port; out 2
constexpr uint32_t kCtlPortRead32 = 0x80106050;     // in 2: port; out 4
constexpr uint32_t kCtlPortWrite8 = 0x80102054;     // in 5: {u32 port, u8 value}
constexpr uint32_t kCtlPortWrite16 = 0x80102058;    // in 6: {u32 port, u16 value}
constexpr uint32_t kCtlPortWrite32 = 0x8010205C;    // in 8: {u32 port, u32 value}
constexpr uint32_t kCtlPciConfigRead = 0x80106060;  // in 8: {bus<<8|dev<<3|fn, register}
constexpr uint32_t kCtlPciConfigWrite = 0x8010A064; // in 8 + 1, 2 or 4: the same, then the data

// ---- Test controls (process-local) ----
// Fails the next `count` controls with `code` (count < 0: all of them) with
// kErrorGenFailure.
void InjectControlFailure(uint32_t code, int count = -1);
// Steps other than controls that can be made to fail.
enum class FailStep { ClassDevices, OpenInterface, OpenPortDriver };
void InjectFailure(FailStep step, int count = -1);
void ClearInjectedFailures();

// Controls sent on card driver handles (port-I/O configuration reads are
// only counted), newest last, at most 4096.
struct ControlRecord {
  uint32_t code = 0;
  std::vector<uint8_t> in;
  bool ok = false;
  int card = -1;  // the card's place in the machine, -1 for the port-I/O driver
};
std::vector<ControlRecord> ControlLog();
uint64_t PciConfigReadCount();
void ClearControlLog();

}  // namespace carddrv
