// libFuzzer target: arbitrary bytes as a MIDI file, through the reader into a Song and the song
// document. A read may fail with the reader's exceptions; anything else is a finding.

#include "song/MidiFileReader.h"
#include "web/JsonDocuments.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{
std::string scratchPath()
{
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/tolva-fuzz-midi-" + std::to_string(getpid()) + ".mid";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = scratchPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    try
    {
        const Song song = MidiFileReader().read(path, 44100.0);
        const std::string document = createSongDocument(&song, "", 3, 1, 1);
        if (document.empty() || document.front() != '{' || document.back() != '}')
            __builtin_trap();
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::invalid_argument&)
    {
    }
    return 0;
}
