#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "sound/DrumImporter.h"

// The "Round robin groups" panel: one column per group along a 0..127 level axis,
// bar heights by hit count. A click highlights a group in the rows, the group
// boundaries can be dragged, and space asks for a preview.
class ChartComponent : public juce::Component, public DrumImporter::Listener
{
public:
    class Listener
    {
    public:
        virtual void previewRequested() = 0;
        virtual void groupHighlighted(int hitStart) = 0;
        virtual void rangesChanged(const std::vector<std::pair<float, float>>& ranges) {}

    protected:
        ~Listener() = default;
    };

    ChartComponent();
    ~ChartComponent() override;

    void samplesStatsUpdated(const std::shared_ptr<std::vector<DrumImporter::Stat>>& stats,
                             const std::shared_ptr<DrumImporter::TrackList>& tracks,
                             const DrumImporter::DbRanges& ranges, double fadeOutSeconds, double unused) override;
    void updateSelectionLabel();
    void resetRanges();

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The level scale: 127 × the square root of the amplitude, and back.
    static float levelOf(float db);
    // The top of the bar area of a chart of this height; the group captions stand
    // 18 pixels above it.
    static float barsTop(int height);
    static float dbOf(float level);
    float xOf(float level) const;
    // The movable boundary within 5 pixels of x, the later one on a tie; -1 if none.
    int boundaryAt(int x) const;

    Listener* listener = nullptr;
    std::shared_ptr<std::vector<DrumImporter::Stat>> stats;
    int selectedGroup = 0;
    int hoveredBoundary = -1;
    int draggedBoundary = -1;
    bool rangesEdited = false;
    bool mirrored = false;
    juce::TextButton resetButton{"Reset ranges"};
    juce::Label selectionLabel;
    std::vector<std::pair<int, float>> groupBars;
    std::vector<std::pair<float, float>> dbRanges;

private:
    void buildAutomaticRanges();
    float upperBound(std::size_t group) const;
    float levelFromX(int x) const;
};
