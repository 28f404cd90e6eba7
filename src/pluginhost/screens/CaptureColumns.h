#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

// The column model shared by the capture tables and the header whose dividers resize it.
namespace kovani::pluginhost::capturetable
{
struct ColumnShape
{
    int preferredWidth = 0;
    int minimumWidth = 0;
    bool flexible = false; // unresized flexible columns share what the others leave
    int captionInset = 0;
};

struct Columns
{
    Columns() = default;
    explicit Columns(std::vector<ColumnShape> columnShapes);

    // One rectangle per column; hidden columns get an empty one at 0, 0. A row narrower
    // than minimumTotalWidth squeezes the unresized fixed columns toward their minimums,
    // each by its share of the room the squeezable columns can give.
    std::vector<juce::Rectangle<int>> layout(juce::Rectangle<int> area) const;
    // The smallest row width at which no column is squeezed.
    int minimumTotalWidth() const;
    // The narrowest row the columns fit in: every unresized column at its minimum.
    int narrowestTotalWidth() const;
    // Where the divider of the visible column lies, given a layout; the last one ends the row.
    int dividerPosition(const std::vector<juce::Rectangle<int>>& laidOut, int column) const;
    // The next visible column after this one, or none.
    std::optional<int> nextVisible(int column) const;

    std::vector<ColumnShape> shapes;
    std::vector<int> userWidths; // 0: automatic
    std::vector<bool> visible;

private:
    void squeezeFixedColumns(std::vector<int>& widths, int available) const;
    // The row width with each visible column at the given width, insets and gaps included.
    int totalWidth(const std::function<int(std::size_t column)>& widthOf) const;
};

// A table header that draws the column dividers, resizes a column by dragging its
// divider and resets it by a double click; the captions are a subclass's.
class ResizableHeader : public juce::Component
{
public:
    explicit ResizableHeader(Columns& tableColumns);
    ~ResizableHeader() override;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    virtual void paintCaptions(juce::Graphics& g);

    // The column whose divider lies at this header x-coordinate.
    std::optional<int> dividerAt(int x) const;

    std::function<void()> onColumnsResized;

protected:
    Columns& columns;

private:
    void columnsResized();

    int hoverColumn = -1;
    bool hovering = false;
    int dragColumn = -1;
    bool dragging = false;
    int dragStartScreenX = 0;
    int dragStartWidth = 0;
};
} // namespace kovani::pluginhost::capturetable
