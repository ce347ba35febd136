#pragma once
#include <cstddef>

// Size of the committed built-in EDS; the resource library serves exactly it.
// Update it together with the table.
constexpr std::size_t kEdsBytes = 89542;
