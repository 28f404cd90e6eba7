#pragma once

#include <vector>

#include <juce_graphics/juce_graphics.h>

// Fills rectangles straight into an ARGB image's pixels, giving the very pixels the
// software renderer gives for Graphics::fillRectList of two or more rectangles, in a
// context without a transform whose clip is one rectangle. The renderer builds a table
// of every line's edges first, wide enough for the busiest line on every line: for a
// row of a thousand overlapping bars that is megabytes of fresh memory per fill, where
// this keeps one line's edges at a time.
class DirectRectFill
{
public:
    // Returns false, drawing nothing, when it cannot give the renderer's pixels: fewer
    // than two rectangles (the renderer fills one another way) or an image not ARGB.
    bool fill(juce::Image::BitmapData& pixels, juce::Rectangle<int> clip, const juce::RectangleList<float>& rectangles,
              juce::PixelARGB colour);

private:
    // A rectangle in 1/256 pixel units, its rows counted from the table's first line.
    struct Span
    {
        int x1, x2, y1, y2;
    };
    struct Item
    {
        int x, level;
    };

    void collectLines(int first, int count);
    void levelLine(std::vector<Item>& starts, std::vector<Item>& ends);
    void keepLevelChanges();
    void excludeFromLine(juce::Rectangle<int> excluded, int right);
    void blendLine(juce::PixelARGB* pixels, int pixelStride, juce::PixelARGB colour) const;

    // Kept between fills so a row of bars allocates nothing after the first.
    std::vector<Span> spans;
    std::vector<std::vector<Item>> startsByLine;
    std::vector<std::vector<Item>> endsByLine;
    std::vector<Item> items;
    std::vector<Item> clipped;
};
