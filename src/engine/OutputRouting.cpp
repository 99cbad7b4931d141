/*
 * Runs the player's per-block audio callback. It renders the engine into work buffers, sums the
 * auto-routed stems into the music pair and writes that pair to the main route. It then adds the
 * stems with routes of their own and places the click per its route. Routes are atomics that the
 * message thread changes, and the song is guarded by a mutex that only prepareToPlay and
 * setCurrentSong take. The audio thread reads only the hasSong mirror. The transport sets
 * transportRunning, and the callback clears it after rendering the block in which the engine
 * stops.
 */
#include "engine/OutputRouting.h"

#include <algorithm>

namespace
{
// Work buffers start at least this long, so common block sizes never resize them in the callback.
constexpr size_t minimumWorkFrames = 8192;
}

OutputRouting::OutputRouting(FluidSynthEngine& e)
    : engine(e)
{
    // Each stem starts in the main mix.
    for (auto& route : stemRoutes)
        route.store(autoRoute);
}

void OutputRouting::setStemRoute(int family, int route)
{
    if (family >= 0 && family < static_cast<int>(stemRoutes.size()))
        stemRoutes[static_cast<size_t>(family)].exchange(route);
}

int OutputRouting::getStemRoute(int family) const
{
    if (family < 0 || family >= static_cast<int>(stemRoutes.size()))
        return autoRoute;
    return stemRoutes[static_cast<size_t>(family)].load();
}

void OutputRouting::setCurrentSong(std::shared_ptr<const Song> song)
{
    std::lock_guard<std::mutex> lock(songMutex);
    currentSong = std::move(song);
    // hasSong mirrors the pointer so the audio thread can test it without taking the mutex.
    hasSong = currentSong != nullptr;
}

void OutputRouting::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    deviceSampleRate = sampleRate;
    // The engine's rate is set before the song is reloaded, so event positions and the click are
    // computed at the new rate.
    engine.setSampleRate(sampleRate);
    // A negative expected size counts as 0, so the floor of 8192 frames applies.
    const auto frames = std::max(static_cast<size_t>(std::max(samplesPerBlockExpected, 0)), minimumWorkFrames);
    clickBuffer.assign(frames, 0.0f);
    musicLeft.assign(frames, 0.0f);
    musicRight.assign(frames, 0.0f);
    audioPrepared = true;

    // Event positions and the click follow the new rate; this rewinds and stops the song.
    std::shared_ptr<const Song> song;
    {
        std::lock_guard<std::mutex> lock(songMutex);
        song = currentSong;
    }
    if (song != nullptr)
        engine.loadSong(song);
}

void OutputRouting::releaseResources()
{
    // Only the flag is cleared; the buffers stay allocated for the next start.
    audioPrepared = false;
}

void OutputRouting::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    using Vectors = juce::FloatVectorOperations;

    // The count is taken before any early return, so a block that renders nothing still shows the
    // device is calling back.
    blocks.fetch_add(1, std::memory_order_relaxed);

    // 1. Silence the block.
    const int n = info.numSamples;
    if (info.buffer == nullptr || n <= 0)
        return;
    const int outs = info.buffer->getNumChannels();
    // The block is cleared first, so every early return below leaves silence.
    info.clearActiveBufferRegion();
    auto out = [&](int channel) { return info.buffer->getWritePointer(channel, info.startSample); };

    // 2. Only a prepared device with a running song plays. While it does not, the engine still
    //    takes in what was asked of it (the silence after a stop), never waiting for its lock.
    if (!audioPrepared.load() || !hasSong.load())
        return;
    if (!transportRunning.load())
    {
        engine.serviceIdle();
        return;
    }

    // 3. Longer blocks than prepared for grow the work buffers.
    const auto frames = static_cast<size_t>(n);
    if (clickBuffer.size() < frames)
    {
        // The three buffers always grow together, so they stay the same length.
        clickBuffer.resize(frames);
        musicLeft.resize(frames);
        musicRight.resize(frames);
    }

    // 4. The engine fills the music pair, the family buses and the click.
    float* music[2] = {musicLeft.data(), musicRight.data()};
    engine.render(music, 2, n, clickBuffer.data());
    // Bit f of the mask is set when family f has stem output in this block.
    const int mask = engine.stemFamilyMaskForCallback();
    auto hasStems = [mask](int family) { return (mask & (1 << family)) != 0; };

    // 5. Stems that stay in the main mix join the music pair.
    for (int family = 0; family < Family::musicCount; ++family)
    {
        // Auto-routed stems join the pair before it is written, so they also reach the mono or
        // split forms of the main output.
        if (hasStems(family) && stemRoutes[static_cast<size_t>(family)].load() == autoRoute)
        {
            Vectors::add(musicLeft.data(), engine.familyBusLeft(family), n);
            Vectors::add(musicRight.data(), engine.familyBusRight(family), n);
        }
    }

    // 6. The main output: a stereo pair or one mono channel.
    const int main = mainRoute.load();
    int mainLeft = 0;
    int mainRight = -1;
    // Stereo route 200 + k needs output k + 1 to exist. With 4 outputs, route 202 uses outputs 2
    // and 3, while route 203 falls through to the default of 0 and 1, or mono on 0 if the device
    // has one output.
    if (main >= stereoBase && main - (stereoBase - 1) < outs)
    {
        mainLeft = main - stereoBase;
        mainRight = main - (stereoBase - 1);
    }
    else if (main >= monoBase && main < stereoBase && main - monoBase < outs)
    {
        mainLeft = main - monoBase;
    }
    else if (outs >= 2)
    {
        mainRight = 1;
    }

    auto addMono = [&](float* destination, const float* left, const float* right)
    {
        // Mono is the average of the two sides, added to what is already there.
        Vectors::addWithMultiply(destination, left, 0.5f, n);
        Vectors::addWithMultiply(destination, right, 0.5f, n);
    };
    if (mainRight >= 0)
    {
        // Copying is enough here because the block was cleared.
        Vectors::copy(out(mainLeft), musicLeft.data(), n);
        Vectors::copy(out(mainRight), musicRight.data(), n);
    }
    else
    {
        addMono(out(mainLeft), musicLeft.data(), musicRight.data());
    }

    // 7. Stems on outputs of their own; a route the device lacks falls back to the main output.
    for (int family = 0; family < Family::musicCount; ++family)
    {
        const int r = stemRoutes[static_cast<size_t>(family)].load();
        if (!hasStems(family) || r == autoRoute)
            continue;
        const float* left = engine.familyBusLeft(family);
        const float* right = engine.familyBusRight(family);
        // The same range rules as the main route apply. An out-of-range route lands on the main
        // output, in stereo or mono to match it.
        if (r >= stereoBase && r - (stereoBase - 1) < outs)
        {
            Vectors::add(out(r - stereoBase), left, n);
            Vectors::add(out(r - (stereoBase - 1)), right, n);
        }
        else if (r >= monoBase && r < stereoBase && r - monoBase < outs)
        {
            addMono(out(r - monoBase), left, right);
        }
        else if (mainRight >= 0)
        {
            Vectors::add(out(mainLeft), left, n);
            Vectors::add(out(mainRight), right, n);
        }
        else
        {
            addMono(out(mainLeft), left, right);
        }
    }

    // 8. The click.
    const float* click = clickBuffer.data();
    auto clickInMainMix = [&]
    {
        Vectors::add(out(mainLeft), click, n);
        if (mainRight >= 0)
            Vectors::add(out(mainRight), click, n);
    };
    const int h = clickRoute.load();
    // Split needs a stereo main. The main right is overwritten with the mono music pair, and the
    // main left is overwritten with the click, so both replace whatever earlier steps added there.
    // Stems with routes of their own are not part of that pair.
    if (h == splitRoute && outs >= 2)
    {
        if (mainRight < 0)
        {
            clickInMainMix();
        }
        else
        {
            float* right = out(mainRight);
            Vectors::copyWithMultiply(right, musicLeft.data(), 0.5f, n);
            Vectors::addWithMultiply(right, musicRight.data(), 0.5f, n);
            Vectors::copy(out(mainLeft), click, n);
        }
    }
    else if ((h < monoBase && h != autoRoute) || outs < 2)
    {
        clickInMainMix();
    }
    else if (h == autoRoute)
    {
        bool placed = false;
        // The first even-aligned pair that does not touch the main output gets the click. With 4
        // outputs and the main on 0 and 1, that is 2 and 3.
        for (int pair = 0; pair + 1 < outs; pair += 2)
        {
            if (pair == mainLeft || pair == mainRight || pair + 1 == mainLeft || pair + 1 == mainRight)
                continue;
            Vectors::add(out(pair), click, n);
            Vectors::add(out(pair + 1), click, n);
            placed = true;
            break;
        }
        if (!placed)
            clickInMainMix();
    }
    else if (h < stereoBase)
    {
        // A mono click route beyond the device's outputs falls back to the main mix.
        if (h - monoBase < outs)
            Vectors::add(out(h - monoBase), click, n);
        else
            clickInMainMix();
    }
    else if (h - (stereoBase - 1) < outs)
    {
        Vectors::add(out(h - stereoBase), click, n);
        Vectors::add(out(h - (stereoBase - 1)), click, n);
    }
    else
    {
        clickInMainMix();
    }

    // 9. The song ended in this block.
    if (!engine.isPlaying())
        transportRunning = false;
}
