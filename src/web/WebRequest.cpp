/*
 * Finds the target of one raw request and reads parameters from it, keeping views into the
 * caller's text instead of copies. The constructor locates the target once, and each of the three
 * readers searches it by its own rule. valueFrom cuts every value at the next "&", and only
 * queryParameter decodes what it returns.
 */
#include "web/WebRequest.h"

namespace
{
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value that starts at `start`: up to the next "&" or the end of the target.
std::string valueFrom(std::string_view target, size_t start)
{
    // With no later "&", find gives npos, and npos minus start still reaches past the end, so
    // substr takes the rest of the target.
    return std::string(target.substr(start, target.find('&', start) - start));
}
} // namespace

std::string percentDecode(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
    {
        const char c = value[i];
        if (c == '+')
        {
            out += ' ';
        }
        else if (c == '%' && i + 2 < value.size() && hexDigit(value[i + 1]) >= 0 && hexDigit(value[i + 2]) >= 0)
        {
            // Two hex digits form one byte, high digit first: "%2F" gives 2 * 16 + 15 = 47.
            out += static_cast<char>(hexDigit(value[i + 1]) * 16 + hexDigit(value[i + 2]));
            i += 2;
        }
        else
        {
            out += c;
        }
    }
    return out;
}

WebRequest::WebRequest(std::string_view text)
    : request(text)
{
    const auto first = request.find(' ');
    if (first == std::string_view::npos)
        return;
    const auto second = request.find(' ', first + 1);
    closed = second != std::string_view::npos;
    // Without a second space the target runs to the end, so "GET /a?x=1" still yields "/a?x=1" but
    // leaves closed false.
    requestTarget = request.substr(first + 1, closed ? second - first - 1 : std::string_view::npos);
}

std::string WebRequest::firstParameter(std::string_view name) const
{
    if (!requestTarget)
        return {};
    const auto target = *requestTarget;
    const auto assignment = std::string(name) + "=";
    // Candidate positions are separators only, the first "?" and then each "&" after it, so a name
    // counts only where a separator directly precedes it.
    for (auto at = target.find('?'); at != std::string_view::npos; at = target.find('&', at + 1))
    {
        if (target.substr(at + 1).starts_with(assignment))
            return valueFrom(target, at + 1 + assignment.size());
    }
    return {};
}

std::string WebRequest::queryParameter(std::string_view name) const
{
    if (!requestTarget)
        return {};
    const auto target = *requestTarget;
    const auto assignment = std::string(name) + "=";
    auto at = target.find("?" + assignment);
    if (at == std::string_view::npos)
        at = target.find("&" + assignment);
    if (at == std::string_view::npos)
        return {};
    return percentDecode(valueFrom(target, at + 1 + assignment.size()));
}

std::string WebRequest::looseParameter(std::string_view name) const
{
    if (!requestTarget)
        return {};
    const auto target = *requestTarget;
    const auto at = target.find(std::string(name) + "=");
    return at == std::string_view::npos ? std::string() : valueFrom(target, at + name.size() + 1);
}
