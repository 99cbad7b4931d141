/*
 * Turns the compiler's build date and time text into day-first text for the program's build
 * moment.
 */
#include "app/BuildInfo.h"

juce::String formatBuildDateTime(const char* compilerDate, const char* compilerTime)
{
    const juce::String date(compilerDate);
    // From "Mar  5 2026", characters 4 to 5 are " 5", which is trimmed to "5"; the year starts at
    // index 7.
    const juce::String day = date.substring(4, 6).trimStart();
    const juce::String month = date.substring(0, 3);
    const juce::String year = date.substring(7);
    return day + " " + month + " " + year + " " + juce::String(compilerTime);
}

juce::String tolvaBuildDateTime()
{
    return formatBuildDateTime(__DATE__, __TIME__);
}
