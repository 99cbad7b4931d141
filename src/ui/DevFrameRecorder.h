#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Records a component as numbered JPEG frames (00001.jpg, ...) at a frame rate and scale, with
// "frames.csv" listing each frame's number and wall-clock time in milliseconds, for scripted
// screen recordings in developer mode. The list is written when the recorder ends.
class DevFrameRecorder : private juce::Timer
{
public:
    DevFrameRecorder(juce::Component& source, const juce::File& folder, int framesPerSecond, double scale);
    ~DevFrameRecorder() override;

    int framesWritten() const { return frame; }
    const juce::File& getFolder() const { return folder; }

private:
    void timerCallback() override;

    juce::Component& component;
    juce::File folder;
    float scale;
    int frame = 0;
    juce::String lines;
};
