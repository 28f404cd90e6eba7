#include "workspace/DirectRectFill.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>

// The steps and their arithmetic follow the renderer's own: rectangles become edges in
// 1/256 pixel units, each line's edges become runs of coverage levels, the clip cuts
// the runs, and the runs are blended with the renderer's rounding. A different run
// split alone changes a pixel by one step, so each step keeps the renderer's splits.
namespace
{
constexpr int scale = 256;
} // namespace

bool DirectRectFill::fill(juce::Image::BitmapData& pixels, juce::Rectangle<int> clip,
                          const juce::RectangleList<float>& rectangles, juce::PixelARGB colour)
{
    if (rectangles.getNumRectangles() < 2 || pixels.pixelFormat != juce::Image::ARGB)
        return false;
    clip = clip.getIntersection({pixels.width, pixels.height});
    if (clip.isEmpty())
        return true;

    auto bounds = rectangles.getBounds().getSmallestIntegerContainer();
    bounds.setHeight(bounds.getHeight() + 1);
    spans.clear();
    for (const auto& r : rectangles)
    {
        const int x1 = juce::roundToInt(static_cast<float>(scale) * r.getX());
        const int x2 = juce::roundToInt(static_cast<float>(scale) * r.getRight());
        const int y1 = juce::roundToInt(static_cast<float>(scale) * r.getY()) - bounds.getY() * scale;
        const int y2 = juce::roundToInt(static_cast<float>(scale) * r.getBottom()) - bounds.getY() * scale;
        if (x2 > x1 && y2 > y1)
            spans.push_back({x1, x2, y1, y2});
    }

    // What of the table lies outside the clip is cut from every line it crosses, part
    // by part.
    juce::RectangleList<int> outside(bounds);
    if (!outside.subtract(juce::RectangleList<int>(clip)))
        outside.clear();
    const int right = bounds.getRight() * scale;
    const int from = std::max(clip.getY(), bounds.getY());
    const int to = std::min(clip.getBottom(), bounds.getBottom());
    if (from >= to)
        return true;
    collectLines(from - bounds.getY(), to - from);
    for (int y = from; y < to; ++y)
    {
        const auto line = static_cast<std::size_t>(y - from);
        levelLine(startsByLine[line], endsByLine[line]);
        bool cut = false;
        for (const auto& part : outside)
            cut = cut || (y >= part.getY() && y < part.getBottom());
        if (cut && !items.empty() && items.front().x >= clip.getX() * scale &&
            items.back().x <= clip.getRight() * scale)
            keepLevelChanges(); // all inside the clip's columns: cutting only drops repeated levels
        else if (cut)
            for (const auto& part : outside)
                if (y >= part.getY() && y < part.getBottom())
                    excludeFromLine(part.getIntersection(bounds), right);
        blendLine(reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y)), pixels.pixelStride, colour);
    }
    return true;
}

// The edges every rectangle leaves on each of count lines from first: a start and an
// end whose winding is the part of the line's height the rectangle covers.
void DirectRectFill::collectLines(int first, int count)
{
    const auto lines = static_cast<std::size_t>(count);
    if (startsByLine.size() < lines)
    {
        startsByLine.resize(lines);
        endsByLine.resize(lines);
    }
    for (std::size_t i = 0; i < lines; ++i)
    {
        startsByLine[i].clear();
        endsByLine[i].clear();
    }
    for (const auto& span : spans)
    {
        const int top = span.y1 / scale;
        const int bottom = span.y2 / scale;
        for (int line = std::max(top, first); line <= std::min(bottom, first + count - 1); ++line)
        {
            int winding = scale - 1;
            if (top == bottom)
                winding = span.y2 - span.y1;
            else if (line == top)
                winding = scale - 1 - (span.y1 & (scale - 1));
            else if (line == bottom)
                winding = span.y2 & (scale - 1);
            const auto index = static_cast<std::size_t>(line - first);
            startsByLine[index].push_back({span.x1, winding});
            endsByLine[index].push_back({span.x2, -winding});
        }
    }
}

// The line's runs: at each distinct edge position the non-zero winding level from
// there on, 255 at most, and 0 after the last.
void DirectRectFill::levelLine(std::vector<Item>& starts, std::vector<Item>& ends)
{
    const auto byX = [](const Item& a, const Item& b) { return a.x < b.x; };
    // Rectangles in left to right order, as bars come, leave both lists sorted.
    if (!std::is_sorted(starts.begin(), starts.end(), byX))
        std::sort(starts.begin(), starts.end(), byX);
    if (!std::is_sorted(ends.begin(), ends.end(), byX))
        std::sort(ends.begin(), ends.end(), byX);

    items.clear();
    int level = 0;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < starts.size() || b < ends.size())
    {
        const bool startFirst = b == ends.size() || (a < starts.size() && starts[a].x <= ends[b].x);
        const int x = startFirst ? starts[a].x : ends[b].x;
        for (; a < starts.size() && starts[a].x == x; ++a)
            level += starts[a].level;
        for (; b < ends.size() && ends[b].x == x; ++b)
            level += ends[b].level;
        const int corrected = std::abs(level);
        items.push_back({x, corrected >= scale ? scale - 1 : corrected});
    }
    if (!items.empty())
        items.back().level = 0;
}

// The line's runs where the level changes, as a cut leaves them.
void DirectRectFill::keepLevelChanges()
{
    std::size_t kept = 0;
    int last = 0;
    for (const auto& item : items)
        if (item.level != last)
        {
            items[kept++] = item;
            last = item.level;
        }
    items.resize(kept);
}

// Cuts the columns of excluded from the line: the runs become the changes of level of
// the line's coverage times the coverage outside excluded, up to right.
void DirectRectFill::excludeFromLine(juce::Rectangle<int> excluded, int right)
{
    if (items.empty() || excluded.isEmpty())
        return;
    const Item outsideRuns[] = {
        {INT_MIN, scale - 1}, {excluded.getX() * scale, 0}, {excluded.getRight() * scale, scale - 1}, {INT_MAX, 0}};
    constexpr std::size_t outsideCount = std::size(outsideRuns);
    clipped.clear();
    std::size_t i1 = 0;
    std::size_t i2 = 0;
    int level1 = 0;
    int level2 = 0;
    int lastX = INT_MIN;
    int lastLevel = 0;
    while (i1 < items.size() && i2 < outsideCount)
    {
        const int x1 = items[i1].x;
        const int x2 = outsideRuns[i2].x;
        int nextX = x2;
        if (x1 <= x2)
        {
            if (x1 == x2)
                level2 = outsideRuns[i2++].level;
            nextX = x1;
            level1 = items[i1++].level;
        }
        else
        {
            level2 = outsideRuns[i2++].level;
        }
        if (nextX <= lastX)
            continue;
        if (nextX >= right)
            break;
        lastX = nextX;
        const int nextLevel = (level1 * (level2 + 1)) / scale;
        if (nextLevel != lastLevel)
        {
            clipped.push_back({nextX, nextLevel});
            lastLevel = nextLevel;
        }
    }
    if (lastLevel > 0)
        clipped.push_back({right, 0});
    items.swap(clipped);
}

// Blends the line's runs: a pixel holding the end of a run takes the coverage summed
// over it; the whole pixels of a run take its level.
void DirectRectFill::blendLine(juce::PixelARGB* line, int pixelStride, juce::PixelARGB colour) const
{
    if (items.size() < 2)
        return;
    auto pixel = [&](int x) { return juce::addBytesToPointer(line, x * pixelStride); };
    auto blendPixel = [&](int x, int level)
    {
        if (level >= scale - 1)
            pixel(x)->blend(colour);
        else
            pixel(x)->blend(colour, static_cast<juce::uint32>(level));
    };
    int x = items.front().x;
    int accumulated = 0;
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
    {
        const int level = items[i].level;
        const int endX = items[i + 1].x;
        const int endOfRun = endX / scale;
        if (endOfRun == x / scale)
        {
            accumulated += (endX - x) * level;
        }
        else
        {
            accumulated = (accumulated + (scale - (x & (scale - 1))) * level) / scale;
            x /= scale;
            if (accumulated > 0)
                blendPixel(x, accumulated);
            ++x;
            if (level > 0 && endOfRun > x)
            {
                auto source = colour;
                source.multiplyAlpha(level);
                const bool opaque = source.getAlpha() >= 0xff;
                for (int p = x; p < endOfRun; ++p)
                {
                    if (opaque)
                        pixel(p)->set(source);
                    else
                        pixel(p)->blend(source);
                }
            }
            accumulated = (endX & (scale - 1)) * level;
        }
        x = endX;
    }
    accumulated /= scale;
    if (accumulated > 0)
        blendPixel(x / scale, accumulated);
}
