// The list both monitors show per table: consecutive addresses, column 0
// the address in decimal (in the button-face colour), column 1 the value;
// and the status label beside it.
#pragma once

#include <cstdint>
#include <string>

#include "report_model.h"
#include "xstatic_model.h"

namespace monitors {

// Start-up of a list: the two columns (the address column takes 1/divisor
// of the client width, the value column `share` times that), `rows` rows
// from 0, grid lines, in-place editing, one sort by column 0, then header
// sorting off.
void PrepareAddressList(ReportCtrlModel& list, const std::string& addressTitle, const std::string& valueTitle,
                        int clientWidth, int divisor, int share, int rows);
// The address in row 0 (0 for an empty list), and that of row `row`
// (64-bit, saturating).
int64_t FirstAddress(const ReportCtrlModel& list);
int64_t AddressOf(const ReportCtrlModel& list, int row);
// "Set": Start Addr and Quantity read as unsigned numbers; the Quantity is
// cut to `maxRows` (the table's size), the addresses go on in 64 bits.
void SetAddressRange(ReportCtrlModel& list, const std::string& startText, const std::string& quantityText,
                     uint32_t maxRows);
// Sets a value cell only when its text differs, so the list does not
// flicker.
void SetValueText(ReportCtrlModel& list, int row, const std::string& text);

// The status labels' look: dark red, "Arial" 14, bold.
inline constexpr Colour kStatusColour = Rgb(127, 0, 0);
void StyleStatusLabel(CxStaticModel& label);

}  // namespace monitors
