#pragma once

#include <array>
#include <string_view>

// The eight instrument families. In code a family is an index 0..7; users, files and the web
// API see the numbers 1..8.
namespace Family
{
inline constexpr int drums = 0;
inline constexpr int bass = 1;
inline constexpr int guitars = 2;
inline constexpr int keys = 3;
inline constexpr int strings = 4;
inline constexpr int winds = 5;
inline constexpr int others = 6;
inline constexpr int click = 7;

inline constexpr int count = 8;
// Families that MIDI channels and music stems can belong to (all but the click).
inline constexpr int musicCount = 7;

// MIDI channel 10 (index 9) always plays drums.
inline constexpr int drumChannel = 9;

inline constexpr std::array<std::string_view, count> names = {"Drums",   "Bass",  "Guitars", "Keys",
                                                              "Strings", "Winds", "Others",  "Click"};

inline constexpr std::array<std::string_view, count> defaultLabels = {
    "1 Drums CH10", "2 Bass", "3 Guitars", "4 Keys", "5 Strings", "6 Winds", "7 Others", "8 Click"};

inline constexpr bool isValidIndex(int index)
{
    return index >= 0 && index < count;
}
} // namespace Family

// A family's fader and switch.
struct FamilySettings
{
    int volume = 127;
    bool enabled = true;
};
