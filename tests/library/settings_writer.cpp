// Saves a changing library through the settings store, over and over, until it is killed. Each
// save carries a generation number (also the first setlist's name and song count follow it);
// after each completed save the generation is printed on its own line.
//
// settings_writer <settings file>

#include "library/SetlistLibrary.h"
#include "library/SettingsStore.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    SettingsStore store{juce::File(juce::String::fromUTF8(argv[1]))};
    auto* settings = store.settings();
    if (settings == nullptr)
        return 1;
    auto generation = settings->getValue("test.generation", "0").getLargeIntValue();
    for (;;)
    {
        ++generation;
        SetlistLibrary library;
        SetlistData setlist{"Generation " + juce::String(generation), {}};
        for (int64_t i = 0; i < generation % 37; ++i)
        {
            SongEntry song;
            song.file = juce::File("/music/song " + juce::String(i) + ".mid");
            song.length = static_cast<double>(generation);
            setlist.songs.push_back(song);
        }
        library.setlists = {setlist, {"Second", {}}};
        library.save(*settings, {});
        settings->setValue("test.generation", juce::String(generation));
        if (!store.save())
            return 1;
        std::printf("%lld\n", static_cast<long long>(generation));
        std::fflush(stdout);
    }
}
