/*
 * Runs the command-line jobs that need no window, and helps the GUI pick a song out of a command
 * line. runHeadlessCommand walks the arguments and hands the first recognised option to
 * printUsage, inspect, makePackage or runRenderCommand, each of which returns a process exit
 * status. runRenderCommand starts a RenderJob and polls it every 100 ms until it finishes. While
 * it polls, it prints new log lines and a progress line, and turns a caught SIGINT or SIGTERM into
 * a single stop request through StopSignals. findSongFileInCommandLine and isRepeatedOpen serve
 * the application object when it opens files named on a command line.
 */
#include "app/CommandLine.h"

#include "app/BuildInfo.h"
#include "package/TolvaBuilder.h"
#include "package/TolvaPackage.h"
#include "render/RenderJob.h"
#include "song/MidiFileReader.h"
#include "web/JsonDocuments.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <ostream>

namespace
{

void printUsage(std::ostream& out)
{
    out << "Usage: tolva-studio [SONG]\n"
           "       tolva-studio --inspect FILE\n"
           "       tolva-studio --make-package FOLDER OUTPUT.tolva [--flac]\n"
           "       tolva-studio --render-internal SOUNDFONT FOLDER FILES... [--demo] [--wav]\n"
           "       tolva-studio --help | --version\n"
           "\n"
           "Plays setlists of MIDI files and song packages live, with lyrics, chords and a\n"
           "web page for phones on stage.\n"
           "\n"
           "  SONG            a .mid, .midi, .kar or .tolva file to open at start\n"
           "  --inspect FILE  print what the program reads from a MIDI file or a .tolva\n"
           "                  package, as JSON\n"
           "  --make-package FOLDER OUTPUT.tolva [--flac]\n"
           "                  build a song package from a folder of stems (1-drums.wav,\n"
           "                  2-bass.wav, ..., song.mid); --flac stores WAV and AIFF as FLAC\n"
           "  --render-internal SOUNDFONT FOLDER FILES... [--demo] [--wav]\n"
           "                  render MIDI files into song packages, one stem per family,\n"
           "                  with the SoundFont; --demo renders the first 30 s only,\n"
           "                  --wav stores the stems as WAV instead of FLAC\n"
           "  --help          show this help and exit\n"
           "  --version       show the version and exit\n";
}

// Relative paths are taken from the current working directory, so a path typed in a shell means
// what the shell meant.
juce::File resolve(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
}

int inspectPackage(const juce::File& package, std::ostream& out, std::ostream& err)
{
    // Packages are opened at a fixed 48 kHz, so sample counts such as offsetSamples in the JSON
    // are at that rate. Any open error ends the job with status 1 and nothing on `out`.
    const auto contents = TolvaPackage::open(package, 48000.0, nullptr);
    if (contents.error.isNotEmpty())
    {
        err << contents.error << '\n';
        return 1;
    }
    Song song;
    try
    {
        // The package's inner MIDI file is read; the reader reports failure by throwing, which is
        // caught and printed.
        song = MidiFileReader().read(contents.midiFile.getFullPathName().toStdString(), 48000.0);
    }
    catch (const std::exception& e)
    {
        err << e.what() << '\n';
        return 1;
    }
    // The package's score is applied to the song read from its MIDI. The path is then set to the
    // package, not to its inner MIDI file.
    TolvaPackage::applyScore(package, song);
    song.path = package.getFullPathName().toStdString();

    JsonWriter json;
    json.beginObject().key("song");
    writeSongDocument(json, &song, "", 0, 1, 1);
    json.key("hasTiming").boolean(contents.hasTiming).key("offsetSamples").integer(contents.offsetSamples);
    json.key("stems").beginArray();
    // A package without stems still gets an empty "stems" array, so the JSON always has the key.
    if (contents.stems != nullptr)
    {
        for (const auto& track : contents.stems->tracks)
        {
            // Families are written one higher than stored, so a track of family 0 appears as 1.
            json.beginObject().key("family").integer(track.family + 1).key("file").string(track.file);
            json.key("gain").real(track.gain).key("label").string(track.label);
            json.key("streamed").boolean(track.streamer != nullptr).endObject();
        }
    }
    json.endArray().endObject();
    out << json.text() << '\n';
    out.flush();
    // The status is 1 when writing failed, for example to a closed pipe, even though the JSON was
    // built.
    return out.good() ? 0 : 1;
}

int makePackage(const std::string& folderArg, const std::string& targetArg, bool flac, std::ostream& out,
                std::ostream& err)
{
    // Both paths are resolved against the working directory before the folder is checked; a target
    // that exists is not checked here.
    const auto folder = resolve(folderArg);
    const auto target = resolve(targetArg);
    if (!folder.isDirectory())
    {
        err << folder.getFullPathName() << " is not a folder.\n";
        return 1;
    }
    // The plan is printed in full (items, ignored names, warnings) before any build starts, so the
    // user sees what goes in.
    const auto plan = TolvaBuilder::scan(folder);
    for (const auto& item : plan.items)
        out << "  " << item.description << '\n';
    for (const auto& name : plan.ignored)
        out << "  ignored: " << name << '\n';
    for (const auto& warning : plan.warnings)
        out << "Warning: " << warning << '\n';
    out.flush();

    // One updating line on a terminal; a line per step otherwise.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    juce::String lastText;
    int lastPercent = -1;
    const auto result = TolvaBuilder::build(plan, flac, target,
                                            [&](float fraction, const juce::String& text)
                                            {
                                                // A fraction of 0.374 gives 37. On a terminal the
                                                // line on stderr is redrawn only when the percent
                                                // changes. Otherwise a new line goes to stdout only
                                                // when the step text changes.
                                                const int percent = juce::roundToInt(fraction * 100.0f);
                                                if (terminal && percent != lastPercent)
                                                    err << "\r" << text << "  " << percent << "%   " << std::flush;
                                                else if (!terminal && text != lastText)
                                                    out << text << '\n';
                                                lastText = text;
                                                lastPercent = percent;
                                                return true;
                                            });
    // Ends the line that the carriage returns kept rewriting.
    if (terminal)
        err << '\n';
    if (!result.ok)
    {
        err << result.error << '\n';
        return 1;
    }
    // Prints, for example, "Wrote /x/song.tolva (1234 bytes, 2 stems, song.mid)"; the ", song.mid"
    // part appears only when the plan found a MIDI file.
    out << "Wrote " << target.getFullPathName() << " (" << result.bytes << " bytes, " << plan.stemCount
        << (plan.stemCount == 1 ? " stem" : " stems") << (plan.hasMidi ? ", song.mid" : "") << ")\n";
    out.flush();
    return out.good() ? 0 : 1;
}

int inspect(const std::string& path, std::ostream& out, std::ostream& err)
{
    // The path is tested as a package first; anything else is read as MIDI at 48 kHz, and a reader
    // exception ends the job with status 1.
    if (TolvaPackage::isPackage(resolve(path)))
        return inspectPackage(resolve(path), out, err);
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

// While it lives, SIGINT and SIGTERM are noted instead of ending the program.
class StopSignals
{
public:
    // `caught` is static, so a new instance clears any earlier signal. The handler only stores the
    // signal number, which is all a handler may do with a volatile sig_atomic_t. The
    // zero-initialised action has no flags and an empty mask.
    StopSignals()
    {
        caught = 0;
        struct sigaction action
        {
        };
        action.sa_handler = [](int signal) { caught = signal; };
        sigemptyset(&action.sa_mask);
        // The handlers in place before are kept so the destructor can put them back.
        sigaction(SIGINT, &action, &previousInt);
        sigaction(SIGTERM, &action, &previousTerm);
    }
    ~StopSignals()
    {
        // After this, Ctrl-C ends the program as usual again.
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    static int received() { return caught; }

private:
    // Static because the capture-less lambda handler can reach nothing else; this also means every
    // instance shares it, and copying is deleted.
    static inline volatile std::sig_atomic_t caught = 0;
    struct sigaction previousInt
    {
    };
    struct sigaction previousTerm
    {
    };
};

} // namespace

std::optional<int> runRenderCommand(const std::vector<std::string>& tokens, std::ostream& out, std::ostream& err,
                                    bool showProgress)
{
    // The request may stand anywhere in the tokens, but it needs at least three tokens after it.
    // Given "--render-internal a.sf2 out" alone, the distance is 3, so this is no render request
    // and the caller prints usage.
    const auto at = std::find(tokens.begin(), tokens.end(), "--render-internal");
    if (at == tokens.end() || tokens.end() - at < 4)
        return std::nullopt;

    auto resolvePath = [](const std::string& token)
    { return resolve(juce::String::fromUTF8(token.c_str()).unquoted().toStdString()); };

    RenderOptions options;
    options.internal = true;
    // FLAC is the default; "--wav" anywhere after the folder turns it off.
    options.flac = true;
    options.soundFontPath = resolvePath(*(at + 1)).getFullPathName().toStdString();
    options.outputFolder = resolvePath(*(at + 2));
    // Every token after the folder that is not a flag is a MIDI file, so flags and files may be
    // mixed in any order. A third token of "--demo" alone leaves no files at all.
    for (auto it = at + 3; it != tokens.end(); ++it)
    {
        if (*it == "--demo")
            options.demo = true;
        else if (*it == "--wav")
            options.flac = false;
        else
            options.files.push_back(resolvePath(*it));
    }

    // The output folder, before anything is rendered (a forgotten folder argument would make the
    // first song the folder).
    if (options.outputFolder.existsAsFile())
    {
        // These messages go to `out`, like the render log, not to `err`.
        out << "The output folder is a file: " << options.outputFolder.getFullPathName()
            << "\nName a folder for the packages before the MIDI files.\n"
            << std::flush;
        return 1;
    }
    // A missing folder is created; when that fails, nothing is rendered and the status is 1.
    if (!options.outputFolder.isDirectory() && !options.outputFolder.createDirectory())
    {
        out << "Cannot make the output folder " << options.outputFolder.getFullPathName() << "\n" << std::flush;
        return 1;
    }

    // Ctrl-C and a termination request stop the job cleanly: it removes its work folders and
    // half-written packages before the program ends.
    const StopSignals signals;

    RenderJob job(nullptr, options);
    RenderStatus status;
    int printed = 0;
    bool progressShown = false;
    bool stopAnnounced = false;
    juce::String lastStep;
    // The job runs on its own; this loop only polls its status every 100 ms until it reports
    // finished.
    for (;;)
    {
        juce::Thread::sleep(100);
        // A second Ctrl-C does not ask again; the job gets one stop request, and the progress text
        // switches to "stopping".
        if (StopSignals::received() != 0 && !stopAnnounced)
        {
            job.requestStop();
            stopAnnounced = true;
        }
        status = job.status();
        // Log lines as they come, progress on one line of its own.
        for (; printed < status.log.size(); ++printed)
        {
            if (progressShown)
                err << "\r\033[K" << std::flush;
            progressShown = false;
            // Warnings name their song: several songs' lines follow one another here.
            auto line = status.log[printed];
            // logSongs runs parallel to log, index for index. "Warning: no drums" from song
            // "Intro" becomes "Warning: Intro: no drums".
            const auto song = status.logSongs[printed];
            if (line.startsWith("Warning: ") && song.isNotEmpty())
                line = "Warning: " + song + ": " + line.fromFirstOccurrenceOf("Warning: ", false, false);
            out << line << '\n' << std::flush;
        }
        // The loop breaks only after the last log lines were printed, so nothing the job logged is
        // lost.
        if (status.finished)
            break;
        // Progress is shown only once a song is under way; songIndex 0 means none yet.
        if (status.songCount > 0 && status.songIndex > 0)
        {
            // Passes run side by side: the ones running are named.
            juce::String step;
            step << "Song " << status.songIndex << " of " << status.songCount << " (" << status.songName << "): ";
            if (stopAnnounced)
                step << "stopping";
            else if (!status.runningPasses.isEmpty())
                step << "rendering " << status.runningPasses.joinIntoString(", ") << ", " << status.passesDone << " of "
                     << status.passCount << " passes done";
            else
                step << status.phase.toLowerCase();
            if (showProgress)
            {
                // With 45 of 180 seconds done the line shows 25%; the value is clamped to 0..100,
                // and a total of 0 shows 0%.
                const int percent =
                    status.totalSeconds > 0.0
                        ? juce::jlimit(0, 100, juce::roundToInt(100.0 * status.doneSeconds / status.totalSeconds))
                        : 0;
                err << "\r\033[K" << step << ", " << percent << "%" << std::flush;
                progressShown = true;
            }
            else if (step != lastStep)
            {
                // Without a terminal, a step is printed once, when its text changes, so a log file
                // does not fill with repeats.
                err << step << '\n' << std::flush; // not a terminal: one line per step
            }
            lastStep = step;
        }
    }
    if (progressShown)
        err << "\r\033[K" << std::flush;
    // An error the log already holds is not printed again.
    bool logged = false;
    // An error counts as logged when any log line contains its text; it is then not printed a
    // second time.
    for (const auto& line : status.log)
        logged = logged || (status.error.isNotEmpty() && line.contains(status.error));
    if (status.error.isNotEmpty() && !logged)
        out << status.error << '\n' << std::flush;
    if (status.stopped)
        out << "Stopped.\n" << std::flush;
    // A command line that names no file renders nothing and says nothing.
    const auto requested = static_cast<int32_t>(options.files.size());
    if (requested > 0)
        out << "Rendered " << status.songsRendered << " of " << requested << ".\n" << std::flush;

    // Success only when every requested file became a package: a script can trust the status.
    const bool complete = status.error.isEmpty() && !status.stopped && status.songsSkipped == 0
                          && status.songsFailed == 0 && status.songsRendered == requested;
    // SIGINT (2) gives 130. A signal decides the status even when all songs were rendered.
    if (const int signal = StopSignals::received(); signal != 0)
        return 128 + signal; // as a shell reports a program ended by that signal
    return complete ? 0 : 1;
}

// The arguments are scanned in order, and the first recognised option alone decides the job;
// arguments it does not know are skipped. Usage mistakes return 2, and nothing (no option found)
// lets main go on to start the window.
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
            // The next argument is taken as the file whatever it looks like, even when it starts
            // with "--".
            if (i + 1 >= args.size())
            {
                err << "--inspect needs a file: tolva-studio --inspect FILE\n";
                return 2;
            }
            return inspect(args[i + 1], out, err);
        }

        if (arg == "--render-internal")
        {
            // runRenderCommand searches all arguments again and finds the first
            // "--render-internal". The progress line is drawn only when stderr is a terminal.
            if (auto status = runRenderCommand(args, out, err, isatty(STDERR_FILENO) != 0))
                return status;
            err << "--render-internal needs a SoundFont, an output folder and MIDI files: tolva-studio "
                   "--render-internal SOUNDFONT FOLDER FILES... [--demo] [--wav]\n";
            return 2;
        }

        if (arg == "--make-package")
        {
            std::vector<std::string> operands;
            bool flac = false;
            // Every argument after the option except "--flac" is an operand, and there must be
            // exactly two: "--make-package stems out.tolva --flac" gives the folder "stems" and
            // the target "out.tolva".
            for (size_t j = i + 1; j < args.size(); ++j)
            {
                if (args[j] == "--flac")
                    flac = true;
                else
                    operands.push_back(args[j]);
            }
            if (operands.size() != 2)
            {
                err << "--make-package needs a folder and a target: tolva-studio --make-package FOLDER "
                       "OUTPUT.tolva [--flac]\n";
                return 2;
            }
            return makePackage(operands[0], operands[1], flac, out, err);
        }
    }
    return std::nullopt;
}

juce::File findSongFileInCommandLine(const juce::String& commandLine)
{
    // The second argument keeps quoted strings together, so a quoted path with spaces stays one
    // token.
    const auto tokens = juce::StringArray::fromTokens(commandLine, true);

    for (const auto& token : tokens)
    {
        const juce::String path = token.unquoted();
        if (path.isEmpty())
            continue;

        // The first token naming an existing file with a song extension wins; options and missing
        // files are passed over.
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
    // The unsigned difference survives a counter wrap: with last 4294967000 and now 500 it is 796,
    // under 3000, so the open counts as repeated.
    return file == lastFile && static_cast<uint32_t>(now - lastOpenTime) < 3000u;
}
