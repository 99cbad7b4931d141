#include "app/CommandLine.h"

#include "app/BuildInfo.h"
#include "song/MidiFileReader.h"
#include "web/JsonDocuments.h"

#include <exception>
#include <ostream>

namespace
{

void printUsage(std::ostream& out)
{
    out << "Usage: tolva-studio [SONG]\n"
           "       tolva-studio --inspect FILE\n"
           "       tolva-studio --help | --version\n"
           "\n"
           "Plays setlists of MIDI files and song packages live, with lyrics, chords and a\n"
           "web page for phones on stage.\n"
           "\n"
           "  SONG            a .mid, .midi, .kar or .tolva file to open at start\n"
           "  --inspect FILE  print what the program reads from a MIDI file, as JSON\n"
           "  --help          show this help and exit\n"
           "  --version       show the version and exit\n";
}

int inspect(const std::string& path, std::ostream& out, std::ostream& err)
{
    try
    {
        const Song song = MidiFileReader().read(path, 48000.0);
        out << createSongDocument(&song, "", 0, 1, 1) << '\n';
        out.flush();
        return out.good() ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        err << e.what() << '\n';
        return 1;
    }
}

} // namespace

std::optional<int> runHeadlessCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];

        if (arg == "--help" || arg == "-h")
        {
            printUsage(out);
            return 0;
        }

        if (arg == "--version")
        {
            out << tolvaApplicationName << ' ' << tolvaApplicationVersion << '\n';
            return 0;
        }

        if (arg == "--inspect")
        {
            if (i + 1 >= args.size())
            {
                err << "--inspect needs a file: tolva-studio --inspect FILE\n";
                return 2;
            }
            return inspect(args[i + 1], out, err);
        }
    }
    return std::nullopt;
}

juce::File findSongFileInCommandLine(const juce::String& commandLine)
{
    const auto tokens = juce::StringArray::fromTokens(commandLine, true);

    for (const auto& token : tokens)
    {
        const juce::String path = token.unquoted();
        if (path.isEmpty())
            continue;

        const juce::File file = juce::File::isAbsolutePath(path)
                                    ? juce::File(path)
                                    : juce::File::getCurrentWorkingDirectory().getChildFile(path);
        if (file.existsAsFile() && file.hasFileExtension("mid;midi;kar;tolva"))
            return file;
    }
    return {};
}

bool isRepeatedOpen(const juce::File& lastFile, uint32_t lastOpenTime, const juce::File& file, uint32_t now)
{
    return file == lastFile && static_cast<uint32_t>(now - lastOpenTime) < 3000u;
}
