#pragma once

#include <juce_core/juce_core.h>

// The moment the program was built, as "5 Mar 2026 09:07:00".
juce::String tolvaBuildDateTime();

// Formats the compiler's date text ("Mar  5 2026") and time text ("09:07:00").
juce::String formatBuildDateTime(const char* compilerDate, const char* compilerTime);

// "Tolva Studio" and "1.0.1".
inline constexpr const char* tolvaApplicationName = "Tolva Studio";
inline constexpr const char* tolvaApplicationVersion = "1.0.1";
