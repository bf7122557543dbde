// Items whose procedures are not built yet. Enabling one must neither pass
// nor hang a run: the first call of its procedure prints the item's header,
// "     Fail(" + its fail code + ")!!   Not available", marks its result
// cell(s) tested with "Not available", and empties FItemMask, so the run
// ends there with the item's fail code and FResult 0.
//
// The table holds one row per unbuilt item; an item group that lands
// removes its rows and defines its procedures in its own file.
//
// Thread-safety: the table is constant data. FailUnbuiltItem runs in the
// worker thread and does its window work through w.Sync().
#pragma once

#include <span>
#include <string>

#include "product/item_mask.h"

namespace veltora {

class TStationRecord;
struct TestSettings;
struct TestResults;

inline constexpr const char* kNotAvailable = "Not available";

struct TUnbuiltItem {
  ItemMask Item;
  const char* Name;   // readable name of the bit ("itAcquisition")
  const char* Title;  // header title without brackets; null: the item has no header line
  std::string (*FailCode)(const TestSettings& s);
  // Marks the item's result cell(s) tested with text; null: no CSV column.
  void (*MarkCells)(TestResults& r, const std::string& text);
};

std::span<const TUnbuiltItem> UnbuiltItems();

// The row of an item bit, or null when the item is built or has no procedure.
const TUnbuiltItem* FindUnbuiltItem(ItemMask item);

// The procedure of every unbuilt item (worker thread). Does nothing when
// the item is no longer pending by the time the window thread runs the
// report: a Stop that came first keeps its "Abort".
void FailUnbuiltItem(TStationRecord& w, ItemMask item);

}  // namespace veltora
