// The card's profile and cam tables and its profile text. The card keeps
// 16 profile tables and 16 cam tables of at most 3000 doubles each, written
// and read in chunks of 64 values under one hold of the card's semaphore,
// and per table a profile text of comma-separated points (one point per
// line, one value per axis), sent and read in chunks of 512 bytes.
// Results as in zorvex/motion.h; -1120 for a profile table above 15, -1128
// for a cam table above 15, -1018 for more than 3000 values, a missing
// array, a text the card does not take whole or a reply that does not
// answer the chunk asked for.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tables of doubles. A count of 0 answers 0 and sends nothing. A reader
// fills `out[0..count)` and nothing beyond.
ZORVEX_API int32_t ECAT_McSetProfileData(uint16_t card, uint16_t table, const double* values, uint16_t count);
ZORVEX_API int32_t ECAT_McGetProfileData(uint16_t card, uint16_t table, double* out, uint16_t count);
ZORVEX_API int32_t ECAT_McSetEcamTable(uint16_t card, uint16_t table, const double* values, uint16_t count);
ZORVEX_API int32_t ECAT_McGetEcamTable(uint16_t card, uint16_t table, double* out, uint16_t count);
ZORVEX_API int32_t ECAT_McConfigEcamTable(uint16_t card, uint16_t table, uint8_t mode);
// The interpolation interval of a profile table (milliseconds per point).
ZORVEX_API int32_t ECAT_McSetProfileInterval(uint16_t card, uint16_t table, uint16_t interval);

// An axis following a profile table, or the profile text of the table its
// mode word names.
ZORVEX_API int32_t ECAT_McAxisMoveProfile(uint16_t card, uint16_t axis, uint16_t table, uint16_t mode);
ZORVEX_API int32_t ECAT_McAxisMoveProfileCSV(uint16_t card, uint16_t axis, uint16_t mode);

// Profile text. The writer sends `length` bytes from the card's byte
// `offset` on; the final chunk carries `last` (as 0 or 1). The single-chunk
// form sends at most 512 bytes at offset 0 with `flag` as it is (2 starts
// the table's text anew, 4 appends) and answers 0 only when the card took
// all of them.
ZORVEX_API int32_t ECAT_McSetProfileCSV(uint16_t card, uint16_t table, uint32_t offset, const char* text,
                                        uint32_t length, uint8_t last);
ZORVEX_API int32_t ECAT_McSetProfileCSV_PLC(uint16_t card, uint16_t table, int32_t unused, const char* text,
                                            uint32_t length, uint8_t flag);
// *last 255 on entry: the text's length into *size, nothing else written.
// Otherwise chunks into `text` (its room in *size, at least 512) from where
// the card's reading stands, while a whole chunk still fits; then *size =
// bytes read, *info = the card's info word, *last = 1 when the text has
// been read to its end.
ZORVEX_API int32_t ECAT_McGetProfileCSV(uint16_t card, uint16_t table, int32_t* info, char* text, uint32_t* size,
                                        uint8_t* last);

#ifdef __cplusplus
}
#endif
