/*
 * Streams one stem from a package, decoding it block by block at the player's rate and handing
 * frames to the audio thread without a lock. The first blocks are decoded into fixed head slots by
 * `preloadHead`. After `startStreaming`, the `run` thread keeps the ring slots filled ahead of the
 * position last set through `setReadHint`. `decodeBlock` is the only writer of block frames. It
 * decodes into a stage and publishes with an index protocol that `read` checks before and after
 * copying, so a slot reused during a copy is detected and returned as silence.
 */
#include "engine/StemStreamer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Example: a 44100 Hz source played at 48000 gives ratio 0.91875; 441000 source frames become a
// length of 480000, and blockCount rounds 480000 / 32768 up to 15.
StemStreamer::StemStreamer(std::shared_ptr<juce::ZipFile> archiveToKeep, std::unique_ptr<juce::AudioFormatReader> r,
                           double playerRate)
    : juce::Thread("Tolva stem streamer"),
      archive(std::move(archiveToKeep)),
      reader(std::move(r)),
      sourceRate(reader->sampleRate),
      ratio(sourceRate / playerRate),
      length(std::llround(static_cast<double>(reader->lengthInSamples) / ratio)),
      blockCount((length + blockFrames - 1) / blockFrames)
{
    auto allocate = [](Block& block)
    {
        block.left.reset(new float[blockFrames]);
        block.right.reset(new float[blockFrames]);
    };
    for (auto& block : headBlocks)
        allocate(block);
    for (auto& block : ringBlocks)
        allocate(block);
    // Holds the source frames behind one output block, plus a margin for the interpolation's
    // neighbours: at ratio 0.91875, 30106 + 16 frames.
    const auto scratchFrames = static_cast<size_t>(std::ceil(ratio * blockFrames)) + 16;
    scratchLeft.assign(scratchFrames, 0.0f);
    scratchRight.assign(scratchFrames, 0.0f);
    stageLeft.assign(blockFrames, 0.0f);
    stageRight.assign(blockFrames, 0.0f);
}

StemStreamer::~StemStreamer()
{
    stopThread(5000);
}

StemStreamer::Block& StemStreamer::blockFor(int64_t b)
{
    // Head blocks keep fixed slots; later blocks share the ring, so block b goes to slot b mod 48,
    // and blocks 16 and 64 both use slot 16.
    if (b < headBlockCount)
        return headBlocks[static_cast<size_t>(b)];
    return ringBlocks[static_cast<size_t>(b % ringBlockCount)];
}

void StemStreamer::preloadHead(const std::atomic<bool>* cancel, const std::function<void(float)>& progress)
{
    // A stem shorter than the head has fewer blocks to decode.
    const auto n = static_cast<int>(std::min<int64_t>(blockCount, headBlockCount));
    for (int k = 0; k < n; ++k)
    {
        if (cancel != nullptr && cancel->load())
            return;
        decodeBlock(k, headBlocks[static_cast<size_t>(k)]);
        if (progress)
            progress(0.1f + 0.9f * static_cast<float>(k + 1) / static_cast<float>(n));
    }
}

void StemStreamer::startStreaming()
{
    startThread(juce::Thread::Priority::high);
}

namespace
{
// Block frames are shared with the audio thread without a lock: the streamer publishes a block
// between two stores of its index and the reader checks the index before and after copying, so a
// frame may be read while it is being overwritten. Relaxed atomic accesses make that well defined;
// on the machines we run on they are plain loads and stores.
void publishFrames(float* to, const float* from, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        std::atomic_ref<float>(to[i]).store(from[i], std::memory_order_relaxed);
}

void copyPublishedFrames(float* to, float* from, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        to[i] = std::atomic_ref<float>(from[i]).load(std::memory_order_relaxed);
}
} // namespace

void StemStreamer::decodeBlock(int64_t b, Block& block)
{
    // `preloadHead` and `run` both decode, and they share the reader, scratch and stage buffers,
    // so one decode runs at a time.
    const juce::ScopedLock scope(lock);
    const int64_t start = b * blockFrames;
    const bool mono = reader->numChannels < 2;

    auto readSource = [&](float* left, float* right, int64_t from, int frames)
    {
        // A mono source is read into left only and then copied to right.
        float* channels[2] = {left, mono ? nullptr : right};
        reader->read(channels, 2, from, frames);
        if (mono)
            std::memcpy(right, left, static_cast<size_t>(frames) * sizeof(float));
    };

    // Decode into the stage, then publish.
    float* stageL = stageLeft.data();
    float* stageR = stageRight.data();
    // Equal rates need no conversion; the block is read straight into the stage.
    if (std::abs(ratio - 1.0) < 0.000001)
    {
        readSource(stageL, stageR, start, blockFrames);
    }
    else
    {
        const auto first = static_cast<int64_t>(std::floor(static_cast<double>(start) * ratio));
        const auto needed =
            static_cast<int64_t>(std::ceil(static_cast<double>(start + blockFrames - 1) * ratio)) - first + 4;
        const int n = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(scratchLeft.size()), needed));
        std::fill(scratchLeft.begin(), scratchLeft.end(), 0.0f);
        std::fill(scratchRight.begin(), scratchRight.end(), 0.0f);
        const int64_t from = first - 1;
        // Reading starts one source frame before `first` so that the interpolation has a left
        // neighbour. For block 0 that frame would be -1, so scratch slot 0 stays zero and reading
        // starts at source frame 0.
        const int skip = from < 0 ? static_cast<int>(-from) : 0;
        readSource(scratchLeft.data() + skip, scratchRight.data() + skip, from + skip, n - skip);

        for (int i = 0; i < blockFrames; ++i)
        {
            // `h` is the output frame's place in scratch coordinates. The clamp on its integer
            // part keeps the four taps j-1 .. j+2 inside the n frames that were read.
            const double h = static_cast<double>(start + i) * ratio - static_cast<double>(first - 1);
            const int j = std::clamp(static_cast<int>(h), 1, n - 3);
            const auto f = static_cast<float>(h - j);
            // Cubic Lagrange weights over the points -1, 0, 1, 2; at f = 0 they are 0, 1, 0, 0, so
            // a frame that lands on a source sample copies it exactly.
            const float c0 = -f * (f - 1.0f) * (f - 2.0f) / 6.0f;
            const float c1 = (f + 1.0f) * (f - 1.0f) * (f - 2.0f) / 2.0f;
            const float c2 = -(f + 1.0f) * f * (f - 2.0f) / 2.0f;
            const float c3 = (f + 1.0f) * f * (f - 1.0f) / 6.0f;
            const auto at = static_cast<size_t>(j);
            stageL[i] =
                scratchLeft[at - 1] * c0 + scratchLeft[at] * c1 + scratchLeft[at + 1] * c2 + scratchLeft[at + 2] * c3;
            stageR[i] = scratchRight[at - 1] * c0 + scratchRight[at] * c1 + scratchRight[at + 1] * c2
                        + scratchRight[at + 2] * c3;
        }
    }

    // Frames of the last block beyond the stem's length are zeroed, so reads past the end are
    // silent.
    if (length - start < blockFrames)
    {
        const auto valid = static_cast<size_t>(std::max<int64_t>(length - start, 0));
        std::fill(stageL + valid, stageL + blockFrames, 0.0f);
        std::fill(stageR + valid, stageR + blockFrames, 0.0f);
    }

    // The index goes to -1 before the first frame changes (the exchange's acquire keeps the frame
    // stores after it) and to b after the last one (release).
    block.index.exchange(-1, std::memory_order_acq_rel);
    publishFrames(block.left.get(), stageL, blockFrames);
    publishFrames(block.right.get(), stageR, blockFrames);
    block.index.store(b, std::memory_order_release);
}

void StemStreamer::run()
{
    auto hintBlock = [this]
    {
        const int64_t hint = readHint.load(std::memory_order_relaxed);
        // Turns the hint into a block number, clamped into the stem; a negative hint (none yet)
        // means block 0.
        return hint < 0 ? 0 : std::min(hint, std::max<int64_t>(length - 1, 0)) / blockFrames;
    };

    while (!threadShouldExit())
    {
        const int64_t current = hintBlock();
        bool decoded = false;
        bool restart = false;
        // Steps k = 0..41 cover the 42 blocks from the hinted one onward, and k = 42 covers the
        // block just before it. These 43 consecutive blocks map to distinct slots among the 48, so
        // they never evict one another.
        for (int k = 0; k <= 42 && !threadShouldExit(); ++k)
        {
            const int64_t d = k < 42 ? current + k : current - 1;
            // Head blocks are never decoded here; they were filled by `preloadHead`.
            if (d < headBlockCount || d >= blockCount)
                continue;
            auto& slot = ringBlocks[static_cast<size_t>(d % ringBlockCount)];
            // Skips a slot that already holds this block.
            if (slot.index.load(std::memory_order_acquire) == d)
                continue;
            decodeBlock(d, slot);
            decoded = true;
            // The hint moved by more than one block, which means a seek happened; the scan
            // restarts so the new position is served first.
            if (std::abs(hintBlock() - current) > 1)
            {
                restart = true; // a seek: start again from the new position
                break;
            }
        }
        // Waits up to 15 ms when every block in the window is present.
        if (!decoded && !restart)
            wait(15);
    }
}

bool StemStreamer::read(int64_t position, int count, float* left, float* right)
{
    // Output is zeroed first, so frames outside the stem and blocks that are not ready come out
    // silent.
    std::fill_n(left, count, 0.0f);
    std::fill_n(right, count, 0.0f);
    const int64_t from = std::max<int64_t>(position, 0);
    // Clips the request to the stem: position -100 with count 256 gives from 0, and because offset
    // is frame - position, the first 100 output frames stay silent.
    const int64_t to = std::min(length, position + count);
    if (from >= to)
        return true;

    bool complete = true;
    for (int64_t frame = from; frame < to;)
    {
        const int64_t b = frame / blockFrames;
        const int64_t inBlock = frame - b * blockFrames;
        // A piece never crosses a block boundary, since the next block may sit in a different
        // slot.
        const int64_t piece = std::min<int64_t>(to - frame, blockFrames - inBlock);
        const auto offset = static_cast<size_t>(frame - position);
        auto& block = blockFor(b);
        // The slot holds another block or is mid-decode, so this piece stays silent and the read
        // reports incomplete.
        if (block.index.load(std::memory_order_acquire) != b)
        {
            complete = false;
        }
        else
        {
            copyPublishedFrames(left + offset, block.left.get() + inBlock, static_cast<size_t>(piece));
            copyPublishedFrames(right + offset, block.right.get() + inBlock, static_cast<size_t>(piece));
            // Were the frames overwritten while they were copied? A read-modify-write with release
            // order keeps this second look at the index after the copy.
            if (block.index.fetch_add(0, std::memory_order_acq_rel) != b)
            {
                // The slot was taken for another block while copying.
                std::fill_n(left + offset, piece, 0.0f);
                std::fill_n(right + offset, piece, 0.0f);
                complete = false;
            }
        }
        frame += piece;
    }
    return complete;
}
