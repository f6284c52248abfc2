/*
 * Builds and renumbers a two-column list whose addresses are kept as the text of column 0.
 * Start-up adds the columns, then rows numbered from 0; a new range deletes the rows and writes
 * fresh ones. An address is found by parsing row 0 and adding the row index, which holds only
 * while rows stay consecutive.
 */
#include "address_list.h"

#include <limits>

#include "c_numbers.h"

namespace monitors {

namespace {

void AddRow(ReportCtrlModel& list, int row, int64_t address) {
  list.InsertItem(row, std::to_string(address));
  list.SetItemBkColor(row, 0, list.systemColours().buttonFace);
}

}  // namespace

void PrepareAddressList(ReportCtrlModel& list, const std::string& addressTitle, const std::string& valueTitle,
                        int clientWidth, int divisor, int share, int rows) {
  const int w = clientWidth / divisor;
  list.InsertColumn(0, addressTitle, Align::kLeft, w);
  list.InsertColumn(1, valueTitle, Align::kLeft, share * w);
  for (int r = 0; r < rows; ++r) AddRow(list, r, r);
  list.gridLines = list.subItemImages = list.fullRowSelect = true;
  list.editable = true;
  list.SortItems(0, true);
  list.DisableHeaderSort();
}

int64_t FirstAddress(const ReportCtrlModel& list) {
  return list.GetItemCount() == 0 ? 0 : ParseSigned64(list.GetItemText(0, 0));
}

int64_t AddressOf(const ReportCtrlModel& list, int row) {
  const int64_t first = FirstAddress(list);
  // Tested by subtraction because first + row itself could overflow; this relies on row not being
  // negative.
  if (first > std::numeric_limits<int64_t>::max() - row) return std::numeric_limits<int64_t>::max();
  return first + row;
}

void SetAddressRange(ReportCtrlModel& list, const std::string& startText, const std::string& quantityText,
                     uint32_t maxRows) {
  const int64_t start = ParseUnsigned32(startText);
  // Text without a number gives 0 and so an empty list; "-1" wraps to 4294967295 and is then cut
  // to maxRows.
  uint32_t quantity = ParseUnsigned32(quantityText);
  // More rows than the table has would only hold the window up.
  if (quantity > maxRows) quantity = maxRows;
  list.DeleteAllItems();
  for (uint32_t i = 0; i < quantity; ++i) AddRow(list, static_cast<int>(i), start + i);
  list.SortItems(0, true);  // asked for; header sorting is off
}

void SetValueText(ReportCtrlModel& list, int row, const std::string& text) {
  if (list.GetItemText(row, 1) != text) list.SetItemText(row, 1, text);
}

void StyleStatusLabel(CxStaticModel& label) {
  label.SetTextColour(kStatusColour);
  label.SetFont("Arial", 14, 700);
}

}  // namespace monitors
