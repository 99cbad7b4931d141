// Writes the song the web tests play: 120 BPM in 4/4 (one beat = 0.5 s, 480 ticks), 40 s long,
// sections "Intro" (0 s), "Verse" (4 s) and "Chorus" (20 s), chords every two seconds from 2 s
// and two karaoke lines: "Hello bright world" from 8 s and "Sing it loud" from 14 s.
//
//   make_web_song OUT.mid
#include "MidiWriter.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace testsupport;

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_web_song OUT.mid\n");
        return 2;
    }
    constexpr int64_t second = 960; // ticks per second at 120 BPM, 480 per quarter note
    MidiWriter writer(480);
    auto& conductor = writer.addTrack();
    conductor.trackName(0, "Web Test Song").tempo(0, 120).timeSignature(0, 4, 2);
    conductor.marker(0, "Intro").marker(4 * second, "Verse").marker(20 * second, "Chorus");

    const char* chords[] = {"C", "Am", "F", "G7", "Em", "Dm", "C", "G"};
    auto& chordTrack = writer.addTrack();
    for (int i = 0; i < 16; ++i)
        chordTrack.text((2 + 2 * i) * second, std::string("[") + chords[i % 8] + "]");

    auto& words = writer.addTrack();
    // Syllables with their times in seconds; "/" starts a new line, a leading space a new word.
    const std::pair<double, const char*> syllables[] = {
        {8.0, "/Hel"}, {8.5, "lo"}, {9.0, " bright"}, {10.0, " world"}, {14.0, "/Sing"}, {15.0, " it"}, {16.0, " loud"},
    };
    for (const auto& [at, text] : syllables)
        words.lyric(static_cast<int64_t>(at * second), text);

    auto& piano = writer.addTrack();
    piano.programChange(0, 0, 0);
    for (int beat = 0; beat < 80; ++beat)
        piano.noteOn(beat * 480, 0, 60 + beat % 5, 90).noteOff(beat * 480 + 400, 0, 60 + beat % 5);

    const auto bytes = writer.bytes();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
