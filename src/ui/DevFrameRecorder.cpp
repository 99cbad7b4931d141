/*
 * Snapshots a component on a timer into numbered JPEG files. It buffers one CSV line per frame in
 * memory and appends the buffer to frames.csv only in the destructor.
 */
#include "ui/DevFrameRecorder.h"

#include <algorithm>
#include <iostream>

DevFrameRecorder::DevFrameRecorder(juce::Component& source, const juce::File& target, int framesPerSecond,
                                   double frameScale)
    : component(source),
      folder(target),
      scale(static_cast<float>(frameScale > 0.0 && frameScale <= 8.0 ? frameScale : 1.0))
{
    if (!folder.createDirectory())
        std::cerr << "[Remote] cannot make the folder " << folder.getFullPathName() << "\n";
    // Any earlier list is removed so that the destructor's append starts a fresh file.
    folder.getChildFile("frames.csv").deleteFile();
    // At 30 fps the interval is 1000 / 30 = 33 ms; a rate of 0 or less counts as 1 fps, and rates
    // above 1000 still give 1 ms.
    startTimer(std::max(1, 1000 / std::max(1, framesPerSecond)));
}

DevFrameRecorder::~DevFrameRecorder()
{
    // The timer is stopped before the buffer is written, so no callback can add a line while it is
    // saved.
    stopTimer();
    if (lines.isNotEmpty())
        folder.getChildFile("frames.csv").appendText(lines, false, false, nullptr);
}

void DevFrameRecorder::timerCallback()
{
    const auto image = component.createComponentSnapshot(component.getLocalBounds(), true, scale);
    ++frame;
    // Frame 7 becomes "00007.jpg"; the count starts at 1.
    const auto file = folder.getChildFile(juce::String(frame).paddedLeft('0', 5) + ".jpg");
    // A JUCE FileOutputStream appends to an existing file, so the old frame is deleted first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality(0.93f);
    if (!out.openedOk() || !jpeg.writeImageToStream(image, out))
        std::cerr << "[Remote] cannot write " << file.getFullPathName() << "\n";
    // The line is added even when the write failed, so the list can name a frame that has no file.
    lines << frame << "," << juce::Time::currentTimeMillis() << "\r\n";
}
