#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Jobs that run from the command line without a window: --help, --version, --inspect and
// --make-package.
// Returns the process exit status when the arguments asked for such a job, nothing otherwise.
// `out` and `err` receive what the job prints.
std::optional<int> runHeadlessCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The internal render of the command line: "--render-internal SOUNDFONT FOLDER FILES... [--demo]
// [--wav]" anywhere among `tokens`. Runs the render to its end, prints the log to `out` (and,
// with showProgress, an updating progress line to `err`), ends with the line "Rendered N of M."
// (packages made of files requested) and returns the exit status: 0 when every requested file
// became a package, 1 when any was skipped or failed or the job ended with an error.
// Nothing when the tokens are no render request.
std::optional<int> runRenderCommand(const std::vector<std::string>& tokens, std::ostream& out, std::ostream& err,
                                    bool showProgress);

// The song file a command line names: the first token (quotes removed) that is an existing
// file with one of the extensions mid, midi, kar or tolva; an invalid File when there is none.
juce::File findSongFileInCommandLine(const juce::String& commandLine);

// True when `file` was already opened `lastFile` less than 3 s ago (millisecond counter
// values; the unsigned difference survives a counter wrap).
bool isRepeatedOpen(const juce::File& lastFile, uint32_t lastOpenTime, const juce::File& file, uint32_t now);
