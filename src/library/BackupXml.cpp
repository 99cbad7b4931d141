/*
 * Turns backup text into a juce::XmlElement tree in one forward pass over a string_view. Reader
 * keeps only the input and a cursor `at`. Each helper either moves the cursor on and succeeds, or
 * returns false or null, and then document() gives null. document() passes over a byte order mark,
 * leading comments and the declaration, reads one root element, and then accepts only white space
 * and comments up to the end. element() calls itself for each child up to maxDepth, so the call
 * depth stays bounded whatever the input.
 */
#include "library/BackupXml.h"

#include <vector>

namespace BackupXml
{
namespace
{
// The root is read at depth 1, so the root may have 31 levels of descendants below it; a 33rd
// level makes element() give null.
constexpr int maxDepth = 32;
// The check runs at the top of every pass, including the pass that finds the closing '>'. So at
// most 64 attributes are accepted: after a 65th, the next pass has count 65 and gives null.
constexpr int maxAttributes = 64;

class Reader
{
public:
    explicit Reader(std::string_view input)
        : text(input)
    {
    }

    std::unique_ptr<juce::XmlElement> document()
    {
        // A UTF-8 byte order mark is passed over only at the very start of the input.
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            at = 3;
        // Anything but a '<' after the prolog, including empty input or stray text, gives null.
        if (!skipMisc(true) || !peek('<'))
            return nullptr;
        auto root = element(1);
        // After the root no declaration is allowed, only white space and comments.
        if (root == nullptr || !skipMisc(false))
            return nullptr;
        // Any other trailing bytes, such as a second root element, make the whole document fail.
        return at == text.size() ? std::move(root) : nullptr;
    }

private:
    bool peek(char c) const { return at < text.size() && text[at] == c; }
    // The at <= size test keeps substr from throwing. substr shortens the view at the end, so a
    // prefix longer than the rest of the text does not match.
    bool startsWith(std::string_view s) const { return at <= text.size() && text.substr(at, s.size()) == s; }
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skipSpace()
    {
        while (at < text.size() && isSpace(text[at]))
            ++at;
    }
    // Moves past `end`; false when it does not come.
    bool skipPast(std::string_view end)
    {
        // The search starts at the cursor; on success the cursor lands just after the terminator.
        // For example, with the cursor at "x-->y" and end "-->", it moves to "y".
        const auto found = text.find(end, at);
        if (found == std::string_view::npos)
            return false;
        at = found + end.size();
        return true;
    }

    // White space and comments; before the root also the XML declaration. False when one of them
    // does not end.
    bool skipMisc(bool declarationAllowed)
    {
        for (;;)
        {
            skipSpace();
            if (startsWith("<!--"))
            {
                at += 4;
                if (!skipPast("-->"))
                    return false;
                continue;
            }
            // The white space required after "<?xml" keeps names such as "<?xml-stylesheet" from
            // being taken for the declaration; the at + 5 < size test guards the read of text[at +
            // 5]. Only the first declaration is skipped.
            if (declarationAllowed && startsWith("<?xml") && at + 5 < text.size() && isSpace(text[at + 5]))
            {
                if (!skipPast("?>"))
                    return false;
                declarationAllowed = false;
                continue;
            }
            return true;
        }
    }

    // Names are ASCII only. A byte of a multibyte UTF-8 character can neither start nor continue
    // one, so such a tag or attribute name fails.
    static bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
    static bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool name(std::string_view& result)
    {
        if (at >= text.size() || !isNameStart(text[at]))
            return false;
        const auto start = at;
        while (at < text.size() && isNameChar(text[at]))
            ++at;
        // The result points into the input. element() keeps the opening tag this way and compares
        // it with the closing name.
        result = text.substr(start, at - start);
        return true;
    }

    // A quoted attribute value with its character references replaced.
    bool value(juce::String& result)
    {
        // Either quote may open the value, and only the same quote closes it, so the other kind
        // may appear inside.
        if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
            return false;
        const char quote = text[at++];
        std::string decoded;
        while (at < text.size() && text[at] != quote)
        {
            const char c = text[at];
            // A raw '<' inside a value fails the attribute and so the element.
            if (c == '<')
                return false;
            if (c != '&')
            {
                decoded += c;
                ++at;
                continue;
            }
            // References are short: look no further than that for their end.
            const auto length = text.substr(at, 14).find(';');
            if (length == std::string_view::npos)
                return false;
            const auto reference = text.substr(at + 1, length - 1);
            at += length + 1;
            if (reference == "amp")
                decoded += '&';
            else if (reference == "lt")
                decoded += '<';
            else if (reference == "gt")
                decoded += '>';
            else if (reference == "quot")
                decoded += '"';
            else if (reference == "apos")
                decoded += '\'';
            else if (!appendCharacter(reference, decoded))
                return false;
        }
        // Reaching the end without the closing quote means the value was cut short.
        if (at >= text.size())
            return false;
        ++at; // the closing quote
        result = juce::String::fromUTF8(decoded.data(), static_cast<int>(decoded.size()));
        return true;
    }

    // "#65" or "#x41": a character other than NUL, surrogates and beyond Unicode.
    static bool appendCharacter(std::string_view reference, std::string& out)
    {
        // Only the decimal "#65" and lowercase-x hex "#x41" forms are read. "#X41" fails because
        // 'X' is then taken as a decimal digit.
        if (reference.size() < 2 || reference[0] != '#')
            return false;
        const bool hex = reference[1] == 'x';
        const auto digits = reference.substr(hex ? 2 : 1);
        if (digits.empty())
            return false;
        uint32_t code = 0;
        for (const char c : digits)
        {
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                d = static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
            // Checking the range after every digit stops the value before it can overflow. The
            // largest value ever computed is 0x10FFFF * 16 + 15. For example, "#x41" gives 4 and
            // then 4 * 16 + 1 = 65.
            code = code * (hex ? 16u : 10u) + d;
            if (code > 0x10FFFF)
                return false;
        }
        // Code 0 and the UTF-16 surrogate range are refused even though they are within range.
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        // The code point goes through a juce::String to become its UTF-8 bytes, which are appended
        // to the raw value gathered so far.
        const juce::String character = juce::String::charToString(static_cast<juce::juce_wchar>(code));
        out += character.toStdString();
        return true;
    }

    // An element from its "<" on.
    std::unique_ptr<juce::XmlElement> element(int depth)
    {
        if (depth > maxDepth || !peek('<'))
            return nullptr;
        ++at;
        std::string_view tag;
        if (!name(tag))
            return nullptr;
        auto result = std::make_unique<juce::XmlElement>(juce::String(tag.data(), tag.size()));

        // Attributes.
        for (int count = 0;; ++count)
        {
            if (count > maxAttributes)
                return nullptr;
            // `before` marks where this pass began, so the test below can tell whether white space
            // came before the attribute. For example, `<a b="1"c="2">` fails at c.
            const auto before = at;
            skipSpace();
            // A self-closing tag returns at once, with no content and no closing tag to match.
            if (startsWith("/>"))
            {
                at += 2;
                return result;
            }
            if (peek('>'))
            {
                ++at;
                break;
            }
            if (at == before)
                return nullptr; // attributes are separated by white space
            std::string_view attribute;
            juce::String attributeValue;
            if (!name(attribute))
                return nullptr;
            skipSpace();
            if (!peek('='))
                return nullptr;
            ++at;
            skipSpace();
            if (!value(attributeValue))
                return nullptr;
            const juce::String attributeName(attribute.data(), attribute.size());
            // A repeated attribute name fails the element instead of replacing the first value.
            if (result->hasAttribute(attributeName))
                return nullptr;
            result->setAttribute(juce::Identifier(attributeName), attributeValue);
        }

        // Content: child elements and comments; text is skipped. Children are gathered first and
        // then put in front one by one from the last: appending would walk the list every time.
        std::vector<std::unique_ptr<juce::XmlElement>> children;
        auto adopt = [&result, &children]
        {
            // Each released pointer hands ownership to the XmlElement. Inserting at index 0 from
            // the last child leaves the children in document order.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                result->insertChildElement(it->release(), 0);
        };
        for (;;)
        {
            // Text between children is jumped over without being checked. Input that ends before
            // the closing tag gives null.
            const auto next = text.find('<', at);
            if (next == std::string_view::npos)
                return nullptr;
            at = next;
            if (startsWith("</"))
            {
                at += 2;
                std::string_view closing;
                // The closing name must equal the opening one exactly; white space may follow it
                // before the '>'.
                if (!name(closing) || closing != tag)
                    return nullptr;
                skipSpace();
                if (!peek('>'))
                    return nullptr;
                ++at;
                adopt();
                return result;
            }
            if (startsWith("<!--"))
            {
                at += 4;
                if (!skipPast("-->"))
                    return nullptr;
                continue;
            }
            // Any other '<' is read as a child element. "<!DOCTYPE", "<![CDATA[" and "<?pi" fail
            // there, because '!' and '?' cannot start a name. When a child fails, the children
            // gathered so far are freed along with `children`.
            auto child = element(depth + 1);
            if (child == nullptr)
                return nullptr;
            children.push_back(std::move(child));
        }
    }

    std::string_view text;
    // Byte offset of the next unread byte; it only moves forward.
    size_t at = 0;
};
} // namespace

std::unique_ptr<juce::XmlElement> parse(std::string_view utf8)
{
    return Reader(utf8).document();
}
} // namespace BackupXml
