#pragma once

#include "render/RenderPlan.h"
#include "song/Song.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// Pieces of a render that need no job around them: reading a song, naming and counting its passes,
// the song one internal pass plays, and how long a pass takes.

// The song read at the internal render rate; null when the file cannot be read.
std::shared_ptr<const Song> readRenderSong(const juce::File& file);

// Families that have notes, each rendered in one pass.
int passCountOf(const RenderPlan& plan);

// "2 Bass" and the like.
juce::String passNameOf(int family);

// The song of one internal pass: exactly the plan's messages for the family, timed as in the
// song, ending where the song ends, so that every stem has the song's length.
std::shared_ptr<const Song> passSong(const Song& song, const RenderPlan& plan, int family);

// Estimated seconds of one pass: the song plus the synth's tail (internal) or plus lead-in, tail
// and settling (live).
double passSecondsFor(const RenderPlan& plan, bool internal);

int64_t roundSamples(double value);
