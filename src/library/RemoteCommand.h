#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <string>

// One command of the web remote, read from its text ("play", "jump:0:3", "seek:12.5", ...). The
// server has checked its form and the control key; this says what it asks for.
struct RemoteCommand
{
    enum class Kind
    {
        none, // not a command, or its numbers cannot be read
        play,
        stop,
        next,
        resume,
        load,
        playNow,
        queue,
        jump,
        jumpNext,
        seek,
        click,
        snapshot,
        record,
        recordStop,
        backupTo,
        restoreFrom,
        settings
    };

    Kind kind = Kind::none;
    int setlist = -1; // load, playNow, queue, jump, jumpNext
    int row = -1;
    double seconds = 0.0; // seek
    int family = -1;      // click: 0..7
    std::string path;     // snapshot, record (folder), backupTo, restoreFrom, settings
    int tab = 0;          // settings
    int framesPerSecond = 20;
    double scale = 1.0; // record

    static RemoteCommand parse(const std::string& text);
};

// The web remote's control key. A missing setting gets a fresh random key (every installation its
// own, so that knowing the product is not enough to take over a show), stored at once; a stored
// key is kept as it is.
juce::String ensureWebControlKey(juce::PropertySet& settings);
// A random key of `length` characters from letters and digits that cannot be mistaken for one
// another when typed from a screen (no 0/o, 1/l/i).
juce::String makeWebControlKey(int length = 10);
