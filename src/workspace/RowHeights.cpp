/*
 * Shares a pixel height among rows by weight, and uses the same sharing to lay out the other rows
 * while one is dragged. distributeRowHeights holds rows at the minimum where their share is too
 * small, then rounds the running edges instead of the single heights, so the sum comes out exact.
 * dragRowHeights searches for the height that brings the dragged row's bottom edge nearest the
 * pointer.
 */
#include "workspace/RowHeights.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

std::vector<int> distributeRowHeights(const std::vector<double>& rawWeights, int available, int minimum)
{
    if (rawWeights.empty())
        return {};
    const int m = minimum >= 1 ? minimum : 0;
    const int n = static_cast<int>(rawWeights.size());
    const int total = std::max(available, n * m);
    std::vector<double> weights(rawWeights);
    for (auto& w : weights)
        if (!std::isfinite(w) || w <= 0.0)
            w = 1.0;

    double remainingHeight = total;
    double remainingWeight = std::accumulate(weights.begin(), weights.end(), 0.0);
    std::vector<bool> fixed(weights.size(), false);
    double scale = 0.0;
    // Fixing a row at the minimum changes what the others share, so the scale is worked out again
    // until a pass fixes none. Weights 1, 1 and 8 in 600 pixels with minimum 112: scale 60 fixes
    // the first two, then 376 / 8 = 47 gives 112, 112 and 376.
    for (bool fixedAny = true; fixedAny;)
    {
        fixedAny = false;
        scale = remainingWeight > 0.0 ? remainingHeight / remainingWeight : 0.0;
        for (std::size_t i = 0; i < weights.size(); ++i)
            if (!fixed[i] && scale * weights[i] < m)
            {
                fixed[i] = true;
                fixedAny = true;
                remainingHeight -= m;
                remainingWeight -= weights[i];
            }
    }

    std::vector<int> heights(weights.size());
    double running = 0.0;
    int previousEnd = 0;
    for (int i = 0; i < n; ++i)
    {
        running += fixed[static_cast<std::size_t>(i)] ? m : weights[static_cast<std::size_t>(i)] * scale;
        int end = total;
        if (i < n - 1)
        {
            const int t = static_cast<int>(std::round(running));
            // Keeps the minimum free for each row still to come.
            const int latest = total - (n - 1 - i) * m;
            end = t < previousEnd + m ? previousEnd + m : std::min(t, latest);
        }
        heights[static_cast<std::size_t>(i)] = end - previousEnd;
        previousEnd = end;
    }
    return heights;
}

std::vector<int> dragRowHeights(const std::vector<int>& startHeights, int viewportHeight, int index, int offset)
{
    const std::vector<double> startWeights(startHeights.begin(), startHeights.end());
    auto base = distributeRowHeights(startWeights, viewportHeight, minimumRowHeight);
    const int n = static_cast<int>(base.size());
    // The last row's bottom edge is the total height, so dragging it changes nothing.
    if (index < 0 || index >= n || offset == 0 || index == n - 1)
        return base;
    const int total = std::accumulate(base.begin(), base.end(), 0);

    std::vector<double> others;
    for (int i = 0; i < n; ++i)
        if (i != index)
            others.push_back(base[static_cast<std::size_t>(i)]);
    const int maxHeight = total - (n - 1) * minimumRowHeight;
    const auto layout = [&](int h)
    {
        auto heights = distributeRowHeights(others, total - h, minimumRowHeight);
        heights.insert(heights.begin() + index, h);
        return heights;
    };
    // The rows above shrink as this one grows, so the edge moves less than the height does, and
    // several heights can share one edge. The binary search below needs this edge not to fall as h
    // rises.
    const auto edge = [&](int h)
    {
        const auto heights = layout(h);
        return std::accumulate(heights.begin(), heights.begin() + index + 1, 0);
    };

    const int current = std::accumulate(base.begin(), base.begin() + index + 1, 0);
    const int desired = current + offset;
    const int minEdge = edge(minimumRowHeight);
    const int maxEdge = edge(maxHeight);
    const int target = desired < minEdge ? minEdge : std::min(desired, maxEdge);
    if (target == current)
        return base;

    const auto heightForEdge = [&](int e)
    {
        int lo = minimumRowHeight;
        int hi = maxHeight;
        while (lo < hi)
        {
            const int mid = lo + (hi - lo) / 2;
            if (edge(mid) < e)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    const int h1 = heightForEdge(target);
    int chosen = edge(h1);
    if (h1 > minimumRowHeight && std::abs(edge(h1 - 1) - target) < std::abs(chosen - target))
        chosen = edge(h1 - 1);
    // low to high are the heights that give the chosen edge, and the one nearest the row's
    // starting height is kept. With three rows of 200 and the middle one dragged by 50, heights
    // 299 and 300 both put the edge at 450; 299 is nearer to 200, giving 151, 299 and 150.
    const int low = heightForEdge(chosen);
    const int high = chosen == maxEdge ? maxHeight : heightForEdge(chosen + 1) - 1;
    const int h = std::max(std::min(base[static_cast<std::size_t>(index)], high), low);
    return layout(h);
}
