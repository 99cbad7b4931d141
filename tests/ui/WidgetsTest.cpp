/*
 * Renders each widget into an image with uitest::render and compares sampled pixels with expected
 * colours within colourDistance tolerances, saving review images as artifacts. The fixture keeps
 * one shared look-and-feel alive for each test. Beat indicator tests build small songs from tempo
 * and signature points and read the lit dot back through a position callback. Loading overlay
 * tests drive step() with explicit millisecond times, some against a real PackageLoader whose
 * callback only sets a shared atomic flag. Dialog tests check layout numbers and key handling,
 * and, when a display exists, a window that deletes itself.
 */
#include "ui/Widgets.h"
#include "AudioFiles.h"
#include "Packages.h"
#include "UiTestSupport.h"
#include "package/PackageLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>

using uitest::colourDistance;
using namespace testsupport;

namespace
{
// Reference colours of the tests below: the meter's gradient ends, the meter's empty track and the
// unlit beat dot.
const juce::Colour green(46, 204, 113), orange(245, 166, 35), meterBackground(30, 32, 37), dotFill(38, 41, 47);

// SharedResourcePointer keeps a single TolvaLookAndFeel alive during each test. IconButton and the
// review windows set it on themselves.
struct WidgetsTest : testing::Test
{
    juce::SharedResourcePointer<TolvaLookAndFeel> lookAndFeel;
};

//==============================================================================
TEST_F(WidgetsTest, LevelMeterShadesFromGreenTowardOrangeAfterSeventyPercent)
{
    LevelMeter meter;
    meter.setSize(200, 12);
    meter.setLevel(0.8f);
    bool clicks = true, childClicks = true;
    meter.getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks);
    const auto image = uitest::render(meter);

    // Sample x: the gradient runs over the whole width, the bar ends at 160.
    const auto between = [](float fraction) { return green.interpolatedWith(orange, (fraction - 0.7f) / 0.15f); };
    struct Case
    {
        int x;
        juce::Colour expected;
    };
    // Pixel x is sampled at its centre. For x 150 that is 150.5 / 200 = 0.7525 of the width, so
    // the blend is (0.7525 - 0.7) / 0.15 = 0.35 of the way to orange. At level 0.8 the bar ends at
    // 160, so x 165 and 195 show the empty track.
    for (const auto& c : {Case{8, green}, Case{100, green}, Case{138, green}, Case{150, between(150.5f / 200)},
                          Case{157, between(157.5f / 200)}, Case{165, meterBackground}, Case{195, meterBackground}})
        EXPECT_LE(colourDistance(image.getPixelAt(c.x, 6), c.expected), 4)
            << "x " << c.x << " got " << image.getPixelAt(c.x, 6).toString();

    // Towards the end of the bar the colour leaves green for orange.
    EXPECT_LT(image.getPixelAt(157, 6).getGreen(), image.getPixelAt(140, 6).getGreen());
    EXPECT_GT(image.getPixelAt(157, 6).getRed(), image.getPixelAt(140, 6).getRed());

    // At level 0 even the first pixels show the track. At full level the right end turns red, and
    // a level above 1 is clamped to 1.
    meter.setLevel(0.0f);
    EXPECT_LE(colourDistance(uitest::render(meter).getPixelAt(3, 6), meterBackground), 1);
    meter.setLevel(1.0f);
    EXPECT_LE(colourDistance(uitest::render(meter).getPixelAt(196, 6), juce::Colour(255, 85, 85)), 12);
    meter.setLevel(1.7f);
    EXPECT_FLOAT_EQ(meter.getLevel(), 1.0f);

    // Review strip: six levels, one meter every 15 rows.
    juce::Image strip(juce::Image::RGB, 220, 100, true);
    {
        juce::Graphics g(strip);
        g.fillAll(backgroundColour);
        int y = 8;
        for (const float level : {0.0f, 0.3f, 0.7f, 0.8f, 0.9f, 1.0f})
        {
            meter.setLevel(level);
            g.drawImageAt(uitest::render(meter, backgroundColour), 10, y);
            y += 15;
        }
    }
    uitest::saveArtifact(strip, "level-meters");
}

//==============================================================================
TEST_F(WidgetsTest, SourcePillFillsItsColourAtLowAlphaBehindLightText)
{
    struct Case
    {
        const char* text;
        juce::Colour colour;
    };
    const Case cases[] = {
        {"MIDI", juce::Colour(155, 89, 182)}, {"AUDIO", tolvaBlue}, {"CLICK", juce::Colour(128, 128, 128)}};
    juce::Image sheet(juce::Image::RGB, 260, 40, true);
    juce::Graphics sheetGraphics(sheet);
    sheetGraphics.fillAll(backgroundColour);
    int x = 10;
    for (const auto& c : cases)
    {
        SourcePill pill;
        pill.setSize(80, 21);
        pill.setPill(c.text, c.colour);
        EXPECT_EQ(pill.getText(), c.text);
        EXPECT_EQ(pill.getPillColour(), c.colour);
        const auto image = uitest::render(pill);

        // The render background is black, so 28 % of the pill colour over black is the fill seen.
        const auto expectedFill = juce::Colours::black.interpolatedWith(c.colour, 0.28f);
        EXPECT_LE(colourDistance(image.getPixelAt(3, 10), expectedFill), 2) << c.text;
        // Only the pill's 15 rows are drawn, and only as wide as the text + 14.
        EXPECT_EQ(image.getPixelAt(3, 1), juce::Colours::black) << c.text;
        // The pill is the 11-point text width plus 7 px on each side. A pixel just beyond it stays
        // black, and one 3 px inside is filled.
        const int width = juce::roundToInt(juce::Font(11.0f).getStringWidthFloat(c.text) + 14.0f);
        EXPECT_EQ(image.getPixelAt(width + 1, 10), juce::Colours::black) << c.text;
        EXPECT_NE(image.getPixelAt(width - 3, 10), juce::Colours::black) << c.text;
        // The text is light.
        float brightest = 0.0f;
        // The scan stays within the 7 px padding and the drawn rows, so only the text can raise
        // the brightness.
        for (int px = 7; px < width - 7; ++px)
            for (int py = 4; py < 17; ++py)
                brightest = std::max(brightest, image.getPixelAt(px, py).getBrightness());
        EXPECT_GT(brightest, 0.75f) << c.text;

        sheetGraphics.drawImageAt(uitest::render(pill, backgroundColour), x, 10);
        x += 80;
    }
    uitest::saveArtifact(sheet, "source-pills");
}

//==============================================================================
std::shared_ptr<Song> songWithSignature(int numerator, int denominator)
{
    // One tempo of 120 and one signature, both at the very start, so beats fall every 0.5 s from
    // zero.
    auto song = std::make_shared<Song>();
    song->tempoPoints.push_back({0, 0.0, 120.0});
    song->timeSignatures.push_back({0, 0.0, numerator, denominator});
    return song;
}

struct DotRun
{
    int start, length;
};

// Runs of the dots' fill colour along the indicator's middle row.
std::vector<DotRun> dotRuns(const juce::Image& image)
{
    // Dots are found on the middle row only. A pixel within 3 of dotFill counts, so antialiased
    // edges and the text drop out.
    std::vector<DotRun> runs;
    const int y = image.getHeight() / 2;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        if (colourDistance(image.getPixelAt(x, y), dotFill) > 3)
            continue;
        // A pixel directly after the current run lengthens it; any gap starts a new run.
        if (!runs.empty() && runs.back().start + runs.back().length == x)
            ++runs.back().length;
        else
            runs.push_back({x, 1});
    }
    return runs;
}

TEST_F(WidgetsTest, BeatIndicatorShowsOneDotPerBeatUpToTwelve)
{
    struct Case
    {
        int numerator, denominator, dots, size, gap;
    };
    // Up to eight beats, dots are 16 px with 9 px gaps. From nine beats on they shrink to 12 px
    // with 6 px gaps, and 13 beats are capped at twelve dots.
    const Case cases[] = {{4, 4, 4, 16, 9}, {7, 8, 7, 16, 9},   {8, 8, 8, 16, 9},
                          {9, 8, 9, 12, 6}, {12, 8, 12, 12, 6}, {13, 8, 12, 12, 6}};
    // A red background keeps the antialiased text apart from the dots' grey.
    const auto background = juce::Colour(200, 0, 0);
    for (const auto& c : cases)
    {
        BeatIndicator indicator;
        indicator.setSize(420, 40);
        indicator.setSong(songWithSignature(c.numerator, c.denominator));
        const auto runs = dotRuns(uitest::render(indicator, background));
        ASSERT_EQ(static_cast<int>(runs.size()), c.dots) << c.numerator << "/" << c.denominator;
        for (size_t i = 0; i < runs.size(); ++i)
        {
            // The fill-coloured run is about 3 px shorter than the dot, because its antialiased
            // rim differs from the fill.
            EXPECT_NEAR(runs[i].length, c.size - 3, 2) << c.numerator << " dot " << i;
            if (i > 0)
            {
                // Consecutive starts differ by size plus gap, for example 16 + 9 = 25.
                EXPECT_EQ(runs[i].start - runs[i - 1].start, c.size + c.gap) << c.numerator << " dot " << i;
            }
        }
        // Right-aligned: the last dot ends at the right edge.
        EXPECT_NEAR(runs.back().start + runs.back().length, 420 - 1, 1) << c.numerator;
    }

    // Nothing at all without timing.
    BeatIndicator indicator;
    indicator.setSize(420, 40);
    auto untimed = songWithSignature(4, 4);
    // With hasTiming false, not a single pixel of the middle row may differ from the background.
    untimed->hasTiming = false;
    indicator.setSong(untimed);
    const auto image = uitest::render(indicator, background);
    int drawn = 0;
    for (int x = 0; x < 420; ++x)
        drawn += image.getPixelAt(x, 20) != background ? 1 : 0;
    EXPECT_EQ(drawn, 0);
}

TEST_F(WidgetsTest, BeatIndicatorLightsThePlayingBeat)
{
    BeatIndicator indicator;
    indicator.setSize(200, 40);
    indicator.setSong(songWithSignature(4, 4));
    // 1.0 s at 120 bpm is two quarter beats, so the dot with index 2 is lit.
    double position = 1.0; // 120 bpm: beat 2 of the bar
    indicator.setPositionSource([&] { return position; });

    // Four dots of 16 with gaps of 9 make a row of 91, right-aligned: dot i is centred at 109 + 25 i + 8.
    const auto centre = [](int i) { return 117 + 25 * i; };
    auto image = uitest::render(indicator);
    // The unlit dots stay within 1 of dotFill. The lit one turns blue.
    EXPECT_LE(colourDistance(image.getPixelAt(centre(0), 20), dotFill), 1);
    EXPECT_LE(colourDistance(image.getPixelAt(centre(1), 20), dotFill), 1);
    EXPECT_GT(image.getPixelAt(centre(2), 20).getBlue(), 200);
    EXPECT_LE(colourDistance(image.getPixelAt(centre(3), 20), dotFill), 1);
    // The halo reaches past the lit dot's edge.
    EXPECT_GT(image.getPixelAt(centre(2), 20 - 10).getBlue(), 30);
    // Ten rows above the centre lies outside a 16 px dot. Only the lit dot's halo puts blue there.
    EXPECT_LT(image.getPixelAt(centre(1), 20 - 10).getBlue(), 5);

    // Position 0 is the first beat of a bar, index 0, and it glows orange rather than blue.
    position = 0.0; // the downbeat glows orange
    image = uitest::render(indicator);
    EXPECT_GT(image.getPixelAt(centre(0), 20).getRed(), 230);
    EXPECT_LT(image.getPixelAt(centre(0), 20).getBlue(), 200);
    EXPECT_LE(colourDistance(image.getPixelAt(centre(2), 20), dotFill), 1);

    // Review image: 4/4 on beat 2, 7/8 on the downbeat, 12/8 and 13/8 between beats.
    juce::Image sheet(juce::Image::RGB, 440, 200, true);
    juce::Graphics g(sheet);
    g.fillAll(backgroundColour);
    indicator.setSize(420, 40);
    int y = 5;
    // Denominator 4 for 4 and 3 beats, 8 otherwise. The -1.0 s entry shows the state before the
    // song starts.
    for (const auto& [numerator, seconds] :
         std::vector<std::pair<int, double>>{{4, 1.0}, {7, 0.0}, {12, 0.4}, {13, 3.3}, {3, -1.0}})
    {
        indicator.setSong(songWithSignature(numerator, numerator == 4 || numerator == 3 ? 4 : 8));
        position = seconds;
        g.drawImageAt(uitest::render(indicator, backgroundColour), 10, y);
        y += 38;
    }
    uitest::saveArtifact(sheet, "beat-indicators");
}

TEST_F(WidgetsTest, BeatIndicatorFindsTheBeatThroughTempoAndSignatureChanges)
{
    // 4/4 at 120 bpm for two bars (4 s), then 6/8 at 60 bpm: an eighth lasts 0.5 s.
    auto song = std::make_shared<Song>();
    song->ticksPerQuarterNote = 480;
    song->tempoPoints = {{0, 0.0, 120.0}, {3840, 4.0, 60.0}};
    song->timeSignatures = {{0, 0.0, 4, 4}, {3840, 4.0, 6, 8}};
    // A song whose first bar starts after a pickup, and one without tempo points (120 bpm).
    auto pickup = std::make_shared<Song>();
    pickup->tempoPoints = {{0, 0.0, 120.0}};
    pickup->timeSignatures = {{960, 1.0, 3, 4}};
    auto noTempo = std::make_shared<Song>();
    noTempo->ticksPerQuarterNote = 96;
    noTempo->timeSignatures = {{0, 0.0, 5, 4}};

    // The glow halfway through a beat. For example, at 0.25 s in 4/4 at 120 bpm a beat lasts 0.5
    // s, so 0.25 s is halfway into beat 0.
    const float half = static_cast<float>(1.0 - 0.65 * std::pow(0.5, 0.7));
    struct Case
    {
        std::shared_ptr<Song> song;
        double seconds;
        int numerator, denominator, index;
        float glow;
    };
    // 5.25 s is 1.25 s into the 6/8 part, so 2.5 eighths and index 2 at half glow. 7.0 s is six
    // eighths in, the start of a new bar. The pickup's bar starts at 1.0 s, so 0.25 s gives index
    // -1 and 2.5 s is three beats in, index 0. Without tempo points, 2.0 s at 120 bpm is four
    // beats, index 4 of 5/4.
    const Case cases[] = {
        {song, -1.0, 4, 4, -1, 0.0f},   {song, 0.0, 4, 4, 0, 1.0f},    {song, 0.25, 4, 4, 0, half},
        {song, 1.5, 4, 4, 3, 1.0f},     {song, 2.0, 4, 4, 0, 1.0f},    {song, 3.75, 4, 4, 3, half},
        {song, 4.0, 6, 8, 0, 1.0f},     {song, 5.25, 6, 8, 2, half},   {song, 7.0, 6, 8, 0, 1.0f},
        {pickup, 0.25, 3, 4, -1, 0.0f}, {pickup, 1.0, 3, 4, 0, 1.0f},  {pickup, 2.5, 3, 4, 0, 1.0f},
        {noTempo, 2.5, 5, 4, 0, 1.0f},  {noTempo, 2.0, 5, 4, 4, 1.0f},
    };
    BeatIndicator indicator;
    double position = 0.0;
    indicator.setPositionSource([&] { return position; });
    for (const auto& c : cases)
    {
        indicator.setSong(c.song);
        position = c.seconds;
        const auto beat = indicator.currentBeat();
        EXPECT_EQ(beat.numerator, c.numerator) << c.seconds;
        EXPECT_EQ(beat.denominator, c.denominator) << c.seconds;
        EXPECT_EQ(beat.index, c.index) << c.seconds;
        if (c.index >= 0)
        {
            EXPECT_NEAR(beat.glow, c.glow, 1e-4) << c.seconds;
        }
    }

    // Without a song, a signature or a position source.
    indicator.setSong(nullptr);
    EXPECT_EQ(indicator.currentBeat().numerator, 4);
    EXPECT_EQ(indicator.currentBeat().index, -1);
    indicator.setSong(std::make_shared<Song>());
    EXPECT_EQ(indicator.currentBeat().denominator, 4);
    EXPECT_EQ(indicator.currentBeat().index, -1);
    indicator.setSong(pickup);
    indicator.setPositionSource({});
    EXPECT_EQ(indicator.currentBeat().numerator, 3);
    EXPECT_EQ(indicator.currentBeat().index, -1);
}

//==============================================================================
TEST_F(WidgetsTest, IconButtonDrawsItsIconInTheTextColour)
{
    struct Case
    {
        int icon;
        float dx, dy; // from the centre
        bool filled;
    };
    // Offsets are from the centre of the 40 × 40 button. Filled points must show the text colour,
    // with a wide tolerance for antialiasing, and the others the panelLightColour background.
    const Case cases[] = {
        {0, 0.0f, 0.0f, true},    {0, -7.0f, 0.0f, false}, {1, 0.0f, 1.0f, true}, {1, 4.0f, -4.5f, false},
        {2, -0.5f, -1.0f, false}, {2, -6.0f, -1.5f, true}, {2, 5.0f, 5.0f, true},
    };
    for (const auto& c : cases)
    {
        IconButton button(c.icon);
        button.setLookAndFeel(&lookAndFeel.get());
        button.setSize(40, 40);
        button.setColour(juce::TextButton::textColourOffId, juce::Colours::yellow);
        // Subtracting 0.5 before rounding picks the pixel whose centre lies nearest the point.
        const auto pixel = uitest::render(button).getPixelAt(juce::roundToInt(20.0f + c.dx - 0.5f),
                                                             juce::roundToInt(20.0f + c.dy - 0.5f));
        const auto expected = c.filled ? juce::Colours::yellow : panelLightColour;
        EXPECT_LE(colourDistance(pixel, expected), c.filled ? 60 : 2) << c.icon << " " << pixel.toString();
    }

    // Review image: the three icons and the update pill.
    juce::Component row;
    row.setLookAndFeel(&lookAndFeel.get());
    row.setSize(360, 50);
    IconButton play(0), folder(1), search(2);
    UpdatePill pill;
    // The update pill starts hidden, so the review row shows it only because it is added and made
    // visible.
    EXPECT_FALSE(pill.isVisible());
    int x = 8;
    for (auto* b : {&play, &folder, &search})
    {
        row.addAndMakeVisible(*b);
        b->setBounds(x, 8, 40, 34);
        x += 48;
    }
    row.addAndMakeVisible(pill);
    pill.setBounds(160, 12, 150, 26);
    uitest::saveArtifact(uitest::render(row, backgroundColour), "icon-buttons-update-pill");
}

//==============================================================================
juce::MemoryBlock stem(double seconds, const juce::String& format)
{
    // A quiet stereo sine at 48 kHz, seconds × 48000 frames long, encoded in the given format.
    return encodeAudio(makeChannels(2, static_cast<int64_t>(seconds * 48000),
                                    [](int channel, int64_t frame)
                                    { return 0.2f * std::sin(0.01f * static_cast<float>(frame + channel)); }),
                       48000.0, format);
}

// Loader callbacks may reach the message queue after the test: they only touch shared flags.
std::function<void(int)> flagWhenFinished(const std::shared_ptr<std::atomic<bool>>& flag)
{
    // The callback's int argument is ignored; only the flag records that loading finished.
    return [flag](int) { flag->store(true); };
}

TEST_F(WidgetsTest, LoadingOverlayStaysHiddenForTheFirstHalfSecond)
{
    // The second start lies 256 ms below the top of uint32_t, so start + 500 wraps to 244.
    // Visibility must therefore come from the unsigned difference, not from comparing the times.
    for (const uint32_t start : {1000u, 0xffffff00u})
    {
        LoadingOverlay overlay;
        overlay.setSize(900, 600);
        overlay.start("Song", nullptr, start);
        for (const uint32_t elapsed : {0u, 16u, 250u, 499u})
        {
            overlay.step(start + elapsed);
            EXPECT_FALSE(overlay.isVisible()) << start << " + " << elapsed;
        }
        overlay.step(start + 500u);
        EXPECT_TRUE(overlay.isVisible()) << start;
        overlay.finish();
        EXPECT_FALSE(overlay.isVisible());
        EXPECT_FALSE(overlay.isLoading());
    }
}

TEST_F(WidgetsTest, LoadingOverlayFollowsARealPackageLoad)
{
    // Three stems of 6, 6 and 3 seconds, so the status passes through "Decoding stems: n of 3
    // done".
    const TempPackage package(
        {{"1-drums.flac", stem(6.0, "flac")}, {"2-bass.flac", stem(6.0, "flac")}, {"4-keys.wav", stem(3.0, "wav")}});
    juce::Component window;
    window.setSize(900, 600);
    LoadingOverlay overlay;
    window.addChildComponent(overlay);
    overlay.setBounds(window.getLocalBounds());

    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto loader = std::make_unique<PackageLoader>(package.file(), 48000.0, 1, flagWhenFinished(finished));
    const uint32_t start = 5000;
    overlay.start("Song", loader.get(), start);
    EXPECT_TRUE(overlay.isLoading());

    std::set<juce::String> texts;
    float last = 0.0f;
    uint32_t now = start;
    bool done = false;
    // Each tick advances the clock by 16 ms. The cap of 20000 ticks ends the loop even if the load
    // never completes.
    for (int tick = 0; tick < 20000 && !done; ++tick)
    {
        now += 16;
        overlay.step(now);
        // The fraction only grows: read afterwards, below 1 means it was below 1 during the step.
        const float fraction = loader->progress.fraction.load();
        done = fraction >= 1.0f;
        // Visible exactly from 500 ms after the start. The shown progress never falls and stays at
        // or below 0.97 while the load is incomplete.
        EXPECT_EQ(overlay.isVisible(), now - start >= 500u) << now - start;
        EXPECT_GE(overlay.shownProgress(), last);
        if (!done)
        {
            EXPECT_LE(overlay.shownProgress(), 0.97f);
        }
        last = overlay.shownProgress();
        texts.insert(overlay.statusText());
        // The short sleep lets the loader thread progress between steps.
        juce::Thread::sleep(1);
    }
    ASSERT_TRUE(done);
    for (const auto& text : texts)
        EXPECT_TRUE(text == "Opening the file..." || text == "Almost ready..."
                    || text.matchesWildcard("Decoding stems: ? of 3 done", false))
            << text;
    // The last text seen once the fraction reached 1.
    EXPECT_EQ(overlay.statusText(), "Almost ready...");

    // Once the load is complete the bar runs on to the end.
    for (int tick = 0; tick < 120; ++tick)
    {
        overlay.step(now += 16);
        EXPECT_GE(overlay.shownProgress(), last);
        last = overlay.shownProgress();
    }
    // After completion, 120 more ticks carry the bar past 0.99 without overshooting 1.
    EXPECT_GT(overlay.shownProgress(), 0.99f);
    EXPECT_LE(overlay.shownProgress(), 1.0f);
    // The loader's callback arrives through the message queue, so the queue is pumped until the
    // flag is set.
    EXPECT_TRUE(uitest::pumpUntil([&] { return finished->load(); }));
    EXPECT_EQ(loader->result.error, juce::String());
    overlay.finish();
}

TEST_F(WidgetsTest, LoadingOverlayProgressCreepsButNeverRunsAhead)
{
    // A finished loader whose progress the test then sets by hand.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // A path that does not exist makes the loader finish with an error. Its progress fields are
    // then free to set by hand.
    PackageLoader loader(juce::File("/no/such/song.tolva"), 48000.0, 2, flagWhenFinished(finished));
    ASSERT_TRUE(uitest::pumpUntil([&] { return finished->load(); }));
    EXPECT_NE(loader.result.error, juce::String());

    LoadingOverlay overlay;
    EXPECT_EQ(overlay.statusText(), "");
    overlay.setSize(900, 600);
    overlay.start("Song", &loader, 0);

    struct Text
    {
        int total, done;
        const char* expected;
    };
    // A total of zero or below still reads as opening. Once the done count reaches the total, even
    // when it exceeds it, the text says almost ready.
    for (const auto& c : {Text{0, 0, "Opening the file..."}, Text{-1, 0, "Opening the file..."},
                          Text{3, 0, "Decoding stems: 0 of 3 done"}, Text{3, 2, "Decoding stems: 2 of 3 done"},
                          Text{3, 3, "Almost ready..."}, Text{3, 4, "Almost ready..."}})
    {
        loader.progress.totalStems = c.total;
        loader.progress.stemsDone = c.done;
        EXPECT_EQ(overlay.statusText(), c.expected) << c.total << " " << c.done;
    }

    // Phases of (loader fraction, ticks, shown progress afterwards, tolerance).
    struct Phase
    {
        float fraction;
        int ticks;
        float expected, tolerance;
    };
    // The bar creeps 0.0006 a tick (10 ticks give 0.006) but never more than 0.04 past the loader.
    // A higher fraction first closes 12 % of the gap: 0.46 × 0.12 from 0.04.
    const Phase phases[] = {
        {0.0f, 10, 0.006f, 1e-5f},                         // creeping 0.0006 a tick
        {0.0f, 200, 0.04f, 1e-5f},                         // ... never more than 4 % ahead
        {0.5f, 1, 0.04f + 0.46f * 0.12f + 0.0006f, 1e-5f}, // a step toward it, then the creep
        {0.5f, 400, 0.54f, 1e-4f},
        {0.3f, 50, 0.54f, 1e-4f},   // a lower value never moves the bar back
        {0.99f, 400, 0.97f, 1e-5f}, // held at 97 % until the end
        {1.0f, 100, 1.0f, 1e-3f},
    };
    // The clock starts 500 ms after the start of 0, so every step runs with the overlay shown.
    uint32_t now = 500;
    float last = 0.0f;
    for (const auto& p : phases)
    {
        loader.progress.fraction = p.fraction;
        for (int i = 0; i < p.ticks; ++i)
        {
            overlay.step(now += 16);
            EXPECT_GE(overlay.shownProgress(), last);
            last = overlay.shownProgress();
        }
        EXPECT_NEAR(overlay.shownProgress(), p.expected, p.tolerance) << p.fraction;
    }

    // Review image: the overlay half-way over a dark window.
    juce::Component window;
    window.setLookAndFeel(&lookAndFeel.get());
    window.setSize(900, 600);
    window.addAndMakeVisible(overlay);
    overlay.start("Bohemian Rhapsody", &loader, 0);
    loader.progress.totalStems = 8;
    loader.progress.stemsDone = 5;
    loader.progress.fraction = 0.62f;
    // 300 steps let the bar settle near the 0.62 given before the image is taken.
    for (int i = 0; i < 300; ++i)
        overlay.step(500u + 16u * static_cast<uint32_t>(i));
    uitest::saveArtifact(uitest::render(window, backgroundColour), "loading-overlay");
    overlay.finish();
}

TEST_F(WidgetsTest, LoadingOverlayCancelButton)
{
    LoadingOverlay overlay;
    overlay.setSize(900, 600);
    // Panel 460 wide centred at 450: right edge 680; the button sits 36 below the middle.
    EXPECT_EQ(overlay.getCancelButton().getBounds(), juce::Rectangle<int>(554, 336, 100, 30));
    EXPECT_EQ(overlay.getCancelButton().getButtonText(), "Cancel");
    EXPECT_FALSE(overlay.getCancelButton().getWantsKeyboardFocus());
    overlay.setSize(400, 300);
    // At 400 × 300 the panel's right edge is 200 + 180. The button is again 126 left of it, and
    // 150 + 36 = 186 below the top.
    EXPECT_EQ(overlay.getCancelButton().getBounds(), juce::Rectangle<int>(200 + 180 - 126, 186, 100, 30));

    int cancelled = 0;
    overlay.onCancel = [&] { ++cancelled; };
    // The click reaches onCancel through the message queue, hence the pumping. Exactly one call is
    // expected.
    overlay.getCancelButton().triggerClick();
    EXPECT_TRUE(uitest::pumpUntil([&] { return cancelled > 0; }));
    EXPECT_EQ(cancelled, 1);
}

//==============================================================================
TEST_F(WidgetsTest, StyledDialogMessageHeight)
{
    const juce::String sixty = juce::String::repeatedString("x", 60);
    struct Case
    {
        juce::String message;
        int height;
    };
    // Each line is 24 px, and the height is capped at five lines (120). A message longer than 60
    // characters takes an extra line even when it already has a line break, as sixty + "x" and
    // "short\n" + sixty show.
    const Case cases[] = {
        {"", 24},
        {"Delete this song?", 24},
        {sixty, 24},
        {sixty + "x", 48},
        {"one\ntwo", 48},
        {"one\ntwo\nthree", 72},
        {"1\n2\n3\n4", 96},
        {"1\n2\n3\n4\n5", 120},
        {"1\n2\n3\n4\n5\n6\n7", 120},
        {"short\n" + sixty, 72},
        {"1\n2\n3\n4\n" + sixty, 120},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StyledDialog::messageHeight(c.message), c.height) << c.message;
}

TEST_F(WidgetsTest, StyledDialogSizeAndLayout)
{
    // The accept button sits 20 from the right edge: 420 - 20 - 110 = 290. Cancel is 8 further
    // left: 290 - 8 - 110 = 172. Both are 20 above the bottom: 172 - 20 - 34 = 118.
    StyledDialog prompt("New name:", juce::String("Setlist 1"), "OK", true, {});
    EXPECT_EQ(prompt.getWidth(), 420);
    EXPECT_EQ(prompt.getHeight(), 24 + 148);
    EXPECT_EQ(prompt.getMessageLabel().getBounds(), juce::Rectangle<int>(20, 18, 380, 24));
    ASSERT_NE(prompt.getEditor(), nullptr);
    EXPECT_EQ(prompt.getEditor()->getBounds(), juce::Rectangle<int>(20, 50, 380, 34));
    EXPECT_EQ(prompt.getAcceptButton().getBounds(), juce::Rectangle<int>(290, 118, 110, 34));
    EXPECT_EQ(prompt.getCancelButton().getBounds(), juce::Rectangle<int>(172, 118, 110, 34));
    EXPECT_TRUE(prompt.getCancelButton().isVisible());
    EXPECT_FALSE(prompt.getExtraButton().isVisible());

    // With the fourth argument false, the cancel button stays hidden although a cancel label is
    // given. The extra button, which has an action, sits at the left margin.
    StyledDialog message("Could not load .tolva\nThe file is damaged.", std::nullopt, "OK", false, {}, "Cancel",
                         "Show file", [] {});
    EXPECT_EQ(message.getHeight(), 48 + 106);
    EXPECT_EQ(message.getEditor(), nullptr);
    EXPECT_FALSE(message.getCancelButton().isVisible());
    EXPECT_TRUE(message.getExtraButton().isVisible());
    EXPECT_EQ(message.getExtraButton().getX(), 20);
    EXPECT_LE(message.getExtraButton().getWidth(), 150);
    EXPECT_EQ(message.getAcceptButton().getBottom(), message.getHeight() - 20);

    uitest::saveArtifact(uitest::render(prompt, backgroundColour), "styled-dialog-prompt");
    uitest::saveArtifact(uitest::render(message, backgroundColour), "styled-dialog-message");
}

TEST_F(WidgetsTest, StyledDialogReturnAcceptsTheTrimmedText)
{
    juce::StringArray accepted;
    StyledDialog prompt("New name:", juce::String("  Encore set \t"), "OK", true,
                        [&](const juce::String& text) { accepted.add(text); });
    ASSERT_NE(prompt.getEditor(), nullptr);
    // Return in the editor accepts with the text trimmed of spaces and tabs, delivered through the
    // message queue.
    EXPECT_TRUE(prompt.getEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    ASSERT_TRUE(uitest::pumpUntil([&] { return accepted.size() > 0; }));
    EXPECT_EQ(accepted, juce::StringArray("Encore set"));

    // The dialog itself (no editor): Return accepts with empty text, Escape does not accept.
    StyledDialog confirm("Remove the song?", std::nullopt, "Remove", true,
                         [&](const juce::String& text) { accepted.add("confirm:" + text); });
    // Escape is consumed without accepting. Return on the dialog itself is then checked right
    // away, with no pumping.
    EXPECT_TRUE(confirm.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_TRUE(confirm.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(accepted[1], "confirm:");
}

TEST_F(WidgetsTest, StyledDialogWindowClosesAndDeletesItself)
{
    // Showing a real window needs an X display, so without one the test is skipped rather than
    // failed.
    if (!uitest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under with_xvfb.sh)";

    struct Case
    {
        juce::KeyPress key;
        int expectedAccepts;
    };
    for (const auto& c :
         {Case{juce::KeyPress(juce::KeyPress::returnKey), 1}, Case{juce::KeyPress(juce::KeyPress::escapeKey), 0}})
    {
        int accepts = 0;
        auto dialog = std::make_unique<StyledDialog>("New name:", juce::String("Setlist 1"), "OK", true,
                                                     [&](const juce::String& text)
                                                     {
                                                         EXPECT_EQ(text, "Setlist 1");
                                                         ++accepts;
                                                     });
        auto* content = dialog.get();
        // show returns a pointer that becomes null once the window has deleted itself, which is
        // what the pumping below waits for.
        const auto window = StyledDialog::show("Rename setlist", std::move(dialog), nullptr);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->getName(), "Rename setlist");
        EXPECT_TRUE(window->isUsingNativeTitleBar());
        EXPECT_EQ(window->getBackgroundColour(), backgroundColour);
        EXPECT_EQ(window->getContentComponent(), content);
        ASSERT_TRUE(uitest::pumpUntil([&] { return window->isShowing(); }));
        // The editor takes the focus with its text selected.
        EXPECT_TRUE(uitest::pumpUntil([&] { return content->getEditor()->hasKeyboardFocus(false); }, 400));
        EXPECT_EQ(content->getEditor()->getHighlightedText(), "Setlist 1");

        // Return accepts the unchanged text once, and Escape closes the window without accepting.
        // Either way the window deletes itself.
        EXPECT_TRUE(content->getEditor()->keyPressed(c.key));
        EXPECT_TRUE(uitest::pumpUntil([&] { return window == nullptr; })) << c.key.getTextDescription();
        EXPECT_EQ(accepts, c.expectedAccepts) << c.key.getTextDescription();
    }
}
} // namespace
