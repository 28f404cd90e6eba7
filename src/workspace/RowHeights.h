#pragma once

#include <vector>

// One height per weight, summing to max(available, weights × minimum); rows whose
// share would fall below the minimum are fixed at it.
std::vector<int> distributeRowHeights(const std::vector<double>& weights, int available, int minimum);

// The row heights while the handle of row index is dragged by offset pixels, from
// the heights when the drag began, in a track area viewportHeight high. The
// dragged row's bottom edge follows the pointer as closely as whole pixels allow.
std::vector<int> dragRowHeights(const std::vector<int>& startHeights, int viewportHeight, int index, int offset);

inline constexpr int minimumRowHeight = 112;
