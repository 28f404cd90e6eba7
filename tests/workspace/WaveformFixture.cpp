/*
 * Builds and dismantles the scene the waveform tests share: a sound, one row per track and a
 * window that shows them. Listeners are connected before the tracks are imported, so the rows
 * receive the import's notifications. Loading ends by delivering those and clearing the recorded
 * events, which makes later counts start at zero.
 */
#include "WaveformFixture.h"

#include "sound/DrumImporter.h"
#include "support/MessageLoop.h"

namespace kovani::test
{
// Multiples of half a second at 44.1 kHz, in ascending order, which the tests' list comparisons
// rely on.
const std::vector<int> WaveformRows::hitStarts{22050, 44100, 66150, 88200, 110250};

void WaveformRows::load(int trackCount, bool individualWavFirstRow)
{
    sound = std::make_shared<DrumImporter>(true);
    sound->addListener(&recorder);
    for (int i = 0; i < trackCount; ++i)
    {
        rows.push_back(std::make_unique<WaveformComponent>(i, individualWavFirstRow && i == 0));
        sound->addListener(rows.back().get());
        window.addAndMakeVisible(*rows.back());
        rows.back()->setBounds(0, i * rowHeight, width, rowHeight);
    }
    for (auto& from : rows)
        for (auto& to : rows)
            if (from != to)
                from->addListener(to.get());
    window.setSize(width, rowHeight * trackCount);
    window.addToDesktop(0);
    // A JUCE component can take the keyboard focus only while it is showing, so focus depends on
    // this.
    window.setVisible(true);

    // Loud and soft hits, so that the sound forms several round-robin groups.
    const float peaks[] = {0.9f, 0.45f, 0.9f, 0.45f, 0.2f};
    std::vector<Track::Chop> cuts;
    for (const int start : hitStarts)
    {
        Track::Chop cut;
        cut.start = start;
        cuts.push_back(cut);
    }
    for (int t = 0; t < trackCount; ++t)
    {
        std::vector<TakeHit> hits;
        for (std::size_t h = 0; h < hitStarts.size(); ++h)
            hits.push_back({hitStarts[h], peaks[h] / static_cast<float>(t + 1)});
        const auto file = folder / ("take-" + std::to_string(t) + ".wav");
        writeWav(file, longTake(2, length, hits, 1000.0), rate);
        sound->addTrack(fileUrls({file}), DrumImporter::TrackImportMode::longWav, cuts);
    }
    deliverPendingNotifications();
    // Must follow the delivery, or the import's own recalculations would be counted.
    resetRecalculations();
}

// Rows leave the sound's listener list before they are destroyed, so it keeps no pointer to them.
void WaveformRows::TearDown()
{
    for (auto& r : rows)
    {
        r->messageBox.close();
        if (sound != nullptr)
            sound->removeListener(r.get());
    }
    window.removeFromDesktop();
    rows.clear();
}

void WaveformRows::focus(std::size_t index)
{
    for (auto& r : rows)
        r->stopTimer();
    rows[index]->grabKeyboardFocus();
}

int WaveformRows::recalculations() const
{
    return static_cast<int>(std::count(recorder.events.begin(), recorder.events.end(), "stats"));
}
} // namespace kovani::test
