#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Streams one long stem from a package: a background thread decodes blocks of 32768 frames
// ahead of the play position into a cache, converting the sample rate on the fly, while the
// audio thread copies out of the cache without locking. The first 16 blocks are decoded once
// while the package loads and kept, so a start or a rewind never waits for the disk.
class StemStreamer : private juce::Thread
{
public:
    static constexpr int blockFrames = 32768;
    static constexpr int headBlockCount = 16;
    static constexpr int ringBlockCount = 48;

    // Keeps the archive open while the streamer lives; reads through `reader`.
    StemStreamer(std::shared_ptr<juce::ZipFile> archive, std::unique_ptr<juce::AudioFormatReader> reader,
                 double playerRate);
    ~StemStreamer() override;

    // Decodes the head blocks, stopping early when *cancel becomes true; reports 0.1 .. 1.0.
    void preloadHead(const std::atomic<bool>* cancel, const std::function<void(float)>& progress);
    void startStreaming();

    // Copies `count` frames from the stem position (at the player's rate) into left and right.
    // Frames outside the stem are silent; false when a needed block was not decoded yet.
    bool read(int64_t position, int count, float* left, float* right);

    // Where the engine will read next, relative to the stem's start.
    void setReadHint(int64_t position) { readHint.store(position, std::memory_order_relaxed); }

    int64_t getLength() const { return length; }
    double getSourceRate() const { return sourceRate; }

private:
    // Block memory is left uninitialised until a block is decoded into it, so that a stem costs
    // resident memory only for the blocks it has actually filled.
    struct Block
    {
        std::atomic<int64_t> index{-1};
        std::unique_ptr<float[]> left, right;
    };

    void run() override;
    void decodeBlock(int64_t b, Block& block);
    Block& blockFor(int64_t b);

    std::shared_ptr<juce::ZipFile> archive;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::CriticalSection lock;
    double sourceRate;
    double ratio;
    int64_t length;
    int64_t blockCount;
    std::array<Block, headBlockCount> headBlocks;
    std::array<Block, ringBlockCount> ringBlocks;
    std::vector<float> scratchLeft, scratchRight;
    std::vector<float> stageLeft, stageRight; // one block, decoded before it is published
    std::atomic<int64_t> readHint{-1};
};
