#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

// A strict reader for the XML a backup is written in: an optional declaration, comments, elements
// with quoted attributes and the five named and numeric character references. No document types,
// entities of one's own, CDATA or processing instructions inside, nesting at most 32 deep. Text
// between elements is skipped. Anything else is not read (null), however long the input: the
// reader goes through it once.
namespace BackupXml
{
std::unique_ptr<juce::XmlElement> parse(std::string_view utf8);
} // namespace BackupXml
