// Card events and the card timer. The card hands out event numbers, keeps
// each event's parameters and signals an enabled event through the card
// interrupt; a thread waits for it (or for the timer's next tick) outside
// the card's semaphore, so other threads keep commanding the card
// meanwhile. Results as in zorvex.h; the waits pass the card driver's
// results through (64330 when an event wait's time runs out, -1032 for a
// timer wait with no timer running or stopped while it waited).
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

ZORVEX_API int32_t ECAT_EvCreatEvent(uint16_t card, uint16_t* event);
ZORVEX_API int32_t ECAT_EvCloseEvent(uint16_t card, int32_t event);
// Installs the card interrupt (once per open) before the enable.
ZORVEX_API int32_t ECAT_EvEnableEvent(uint16_t card, int32_t event);
ZORVEX_API int32_t ECAT_EvDisableEvent(uint16_t card, int32_t event);
ZORVEX_API int32_t ECAT_EvSetComparePositionParameters(uint16_t card, int32_t event, int32_t a, int32_t b,
                                                       double position);
ZORVEX_API int32_t ECAT_EvSetCompareDIBitParameters(uint16_t card, int32_t event, int32_t a, int32_t b, int32_t c);
ZORVEX_API int32_t ECAT_EvSetMotionCompleteParameters(uint16_t card, int32_t event, int32_t axis);
ZORVEX_API int32_t ECAT_EvSetCompareDIParameters(uint16_t card, int32_t event, int32_t a, int32_t b, int32_t c,
                                                 int32_t d);
ZORVEX_API int32_t ECAT_EvSetCompareAxisStateParameters(uint16_t card, int32_t event, int32_t a, int32_t b);
ZORVEX_API int32_t ECAT_EvSetCompareCmdPositionParameters(uint16_t card, int32_t event, int32_t a, int32_t b,
                                                          double position);
ZORVEX_API int32_t ECAT_EvSetCompareAxisVelStateParameters(uint16_t card, int32_t event, int32_t a, int32_t b);
ZORVEX_API int32_t ECAT_EvSetCompareAiParameters(uint16_t card, int32_t event, int32_t a, int32_t b, int32_t c,
                                                 uint32_t d, double e, double f, double g);
ZORVEX_API int32_t ECAT_EvSetMotionCompleteParameters_Grp(uint16_t card, int32_t event, int32_t group);

// Waits up to `milliseconds` for a card event; 0 with the card's event word.
ZORVEX_API int32_t ECAT_WaitforEvent(uint16_t card, uint32_t milliseconds, uint32_t* eventWord);
// Wakes a waiter as if the card had signalled (or the next wait, when none waits).
ZORVEX_API int32_t ECAT_AbortWaitforEvent(uint16_t card);

// Starts the card timer with a period in milliseconds (the card interrupt
// installed once per open), stops it, and waits for its next tick.
ZORVEX_API int32_t ECAT_SetTimer(uint16_t card, uint32_t period);
ZORVEX_API int32_t ECAT_SetTimerStop(uint16_t card);
ZORVEX_API int32_t ECAT_WaitforTimer(uint16_t card);

#ifdef __cplusplus
}
#endif
