// The device API of the EtherCAT master cards: every export takes the card
// number (the card's ID switch, 0..15) first and answers 0 or a negative
// code (-1201 card number above 15, -1203 card not open, -1206 time-out,
// otherwise the card firmware's own result).
#pragma once

#include <stdint.h>

#define ZORVEX_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

ZORVEX_API int32_t ECAT_OpenDevice(uint16_t card);
ZORVEX_API int32_t ECAT_CloseDevice(uint16_t card);
ZORVEX_API int32_t ECAT_GetDeviceCnt(uint16_t* count, uint8_t* cardNumbers);
ZORVEX_API int32_t ECAT_OpenDeviceForFlash(uint16_t card, uint8_t byIndex);
ZORVEX_API int32_t ECAT_CloseDeviceForFlash(uint16_t card);
ZORVEX_API int32_t ECAT_SetDeviceCmdDataTimeOut(uint16_t card, int32_t milliseconds);

#ifdef __cplusplus
}
#endif
