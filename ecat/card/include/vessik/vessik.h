// The card driver library: finds the EtherCAT master cards on the PCI bus,
// binds them to the card driver, maps their memory into the process, and
// gives their interrupts, events and cyclic timers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define VESSIK_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// The card's PCI records and mapped windows (88 bytes). Window 0 is the
// register window, window 2 the mailbox window.
typedef struct CardPciInfo {
  uint32_t reserved0;
  uint16_t vendorId;
  uint16_t deviceId;
  uint16_t subVendorId;
  uint16_t subsystemId;
  uint32_t bar[6];  // bit 0 cleared
  uint8_t busNo;
  uint8_t deviceNo;
  uint8_t irq;
  uint8_t reserved1;
  uint64_t window[6];  // user-space addresses, 0 where not mapped
} CardPciInfo;

// The card's type (52 bytes).
typedef struct CardTypeInfo {
  uint32_t reserved0;
  uint32_t cardType;
  uint8_t reserved[44];
} CardTypeInfo;

// Results.
#define VESSIK_ERR_PORT_DRIVER 1
#define VESSIK_ERR_NO_VERSION 4
#define VESSIK_ERR_CARD_INDEX 5
#define VESSIK_ERR_NO_CARD 6
#define VESSIK_ERR_CARD_QUERY 35
#define VESSIK_ERR_MAP 52
#define VESSIK_ERR_UNMAP 53
#define VESSIK_ERR_PROCESS_COUNT 55
#define VESSIK_ERR_CONTROL 64233
#define VESSIK_ERR_WAIT 64330
#define VESSIK_TIMER_STOPPED (-1032)
#define VESSIK_TIMER_WAIT_FAILED (-1206)

VESSIK_API int32_t Vessik_DriverInit(uint16_t* cardCount);
VESSIK_API int32_t Vessik_DriverClose(void);
VESSIK_API int32_t Vessik_GetCardInfo(uint16_t card, CardPciInfo* pciInfo, CardTypeInfo* typeInfo, char* name20);
VESSIK_API int32_t Vessik_GetDllVersion(int32_t* version);

// Interrupts, events and timers (card index 0..15). Event handles are those
// of the platform's event objects.
VESSIK_API int32_t Vessik_GetIntCnt(uint16_t card, uint32_t* count);
VESSIK_API int32_t Vessik_IntInstall(uint16_t card);
VESSIK_API int32_t Vessik_IntRemove(uint16_t card);
VESSIK_API int32_t Vessik_PassEvent(uint16_t card, const uint32_t* eventHandle);
VESSIK_API int32_t Vessik_PassEvent_Api(uint16_t card);
VESSIK_API int32_t Vessik_AbortWaitforApi(uint16_t card);
VESSIK_API int32_t Vessik_WaitforApi(uint16_t card, uint32_t milliseconds);
VESSIK_API int32_t Vessik_SetTimer(uint16_t card, uint32_t period);
VESSIK_API int32_t Vessik_SetTimer_Ex(uint16_t card, uint32_t period);
VESSIK_API int32_t Vessik_WaitforTimer(uint16_t card);
VESSIK_API int32_t Vessik_WaitforTimer_Ex(uint16_t card);

// Card memory and ports. Results 9 (port 0), 10 (a width other than 8, 16
// or 32), 59 (a physical memory request failed, or an address outside the
// card windows), 64233 (a driver control failed; a failed port read gives 0).
VESSIK_API int32_t Vessik_ReadMem(uint16_t card, uint32_t bytes, void* buffer);
VESSIK_API int32_t Vessik_SetCpyDpram(uint16_t card, uint32_t first, uint32_t second);
// `address` is an address of this process inside a card window it mapped.
VESSIK_API int32_t Vessik_ReadPhyMemory(uintptr_t address, uint16_t widthBits, uint32_t* value);
VESSIK_API int32_t Vessik_WritePhyMemory(uintptr_t address, uint16_t widthBits, uint32_t value);
VESSIK_API int32_t Vessik_ReadPort(uint16_t port, uint16_t widthBits, uint32_t* value);
VESSIK_API int32_t Vessik_WritePort(uint16_t port, uint16_t widthBits, uint32_t value);
VESSIK_API int32_t Vessik_ReadPort32(uint16_t port, uint32_t* low, uint32_t* high);
VESSIK_API int32_t Vessik_WritePort32(uint16_t port, uint16_t low, uint16_t high);
// Physical memory: the unit count, or 0 on failure (also for fewer bytes
// than asked, or a size above 32 bits).
VESSIK_API uint32_t MemReadBlock(uint32_t physicalAddress, void* buffer, uint32_t count, uint32_t unitSize);
VESSIK_API int32_t read_mem_dword(uint32_t physicalAddress, uint32_t* value);
VESSIK_API int32_t write_mem_dword(uint32_t physicalAddress, const uint32_t* value);

#ifdef __cplusplus
}

static_assert(sizeof(CardPciInfo) == 88);
static_assert(offsetof(CardPciInfo, vendorId) == 4);
static_assert(offsetof(CardPciInfo, subsystemId) == 10);
static_assert(offsetof(CardPciInfo, bar) == 12);
static_assert(offsetof(CardPciInfo, busNo) == 36);
static_assert(offsetof(CardPciInfo, irq) == 38);
static_assert(offsetof(CardPciInfo, window) == 40);
static_assert(sizeof(CardTypeInfo) == 52);
static_assert(offsetof(CardTypeInfo, cardType) == 4);
#endif
