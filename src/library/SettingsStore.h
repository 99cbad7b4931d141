#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// The one per-user settings file: every preference and the setlist library.
//
// It is opened through the framework's properties file (XML, application "Tolva2", suffix
// ".settings", folder "Tolva2"; TOLVA_SETTINGS_NAME replaces the application and folder name), with
// two guarantees the framework does not give:
//  - a file that exists but cannot be read is moved aside (renamed with the date, kept in the same
//    folder) instead of being read as empty and later overwritten; `movedAsideFile()` names it so
//    that the window can tell the user once;
//  - every save replaces the file atomically (temporary file in the same folder, flushed to disk,
//    renamed over the old one) and keeps the previous good file as one backup generation.
class SettingsStore
{
public:
    // The options the settings file is opened with (honours TOLVA_SETTINGS_NAME).
    static juce::PropertiesFile::Options options();
    // The settings name in use: TOLVA_SETTINGS_NAME when set, else "Tolva2".
    static juce::String settingsName();

    // Opens the file named by `options()`.
    SettingsStore();
    // Opens a given file (tests, tools).
    explicit SettingsStore(const juce::File& file);
    ~SettingsStore();

    // The keys and values; null when the user settings cannot be obtained.
    juce::PropertiesFile* settings();

    // Writes the file now when it has unsaved changes (atomic, with backup). False on failure.
    bool saveIfNeeded();
    // Writes the file now (atomic, with backup). False on failure.
    bool save();
    // Takes the current keys and values now and writes them on the store's own thread ("Tolva
    // settings"), so that the caller does not wait for the disk. A newer save replaces one that
    // has not started; a failed write marks the settings unsaved again. False when there are no
    // settings.
    bool saveInBackground();
    // Waits until no background write is pending.
    void flush();

    const juce::File& getFile() const;
    // The backup generation beside the file (the previous good file).
    juce::File backupFile() const;
    // Where an unreadable file found at start was moved; empty when none was.
    const juce::File& movedAsideFile() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
