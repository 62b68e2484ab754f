#pragma once

#include <string>

namespace velk {

// The process's one copy of a text that recurs across the values of a plant (device keys, branch
// numbers, value ids, units). The copy is never freed and never moves, so its address stands
// for the text: two texts are equal exactly when their copies are the same. Only texts that come
// from the plant's definitions and settings belong here, as the set only grows.
const std::string* InternText(const std::string& text);

}  // namespace velk
