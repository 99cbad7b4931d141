#pragma once

#include <optional>
#include <string>
#include <string_view>

// "+" is a space, "%" and two hexadecimal digits inside the value are that byte; everything else
// stays as it is (also a "%" too close to the end of the value).
std::string percentDecode(std::string_view value);

// One request as the web server's routes read it. Only the first bytes a client sent are looked
// at; headers and bodies are never parsed. The routes find their parameters by three different
// rules, which stay apart on purpose: each route's answers depend on its own rule.
//
// The request text must outlive the WebRequest.
class WebRequest
{
public:
    explicit WebRequest(std::string_view text);

    std::string_view text() const { return request; }
    bool startsWith(std::string_view prefix) const { return request.substr(0, prefix.size()) == prefix; }

    // The text between the first and the second space, to the end of the request when there is
    // no second space; nothing when the request has no space at all.
    const std::optional<std::string_view>& target() const { return requestTarget; }
    // Whether the target is followed by a space (as in "GET /path HTTP/1.1").
    bool targetIsClosed() const { return closed; }

    // The first parameter named `name` in the order they stand: the first after the first "?" of
    // the target, each further one after an "&". Raw, "" when there is none. The control command
    // is read this way.
    std::string firstParameter(std::string_view name) const;
    // The control key: the first "key" parameter, percent-decoded.
    std::string key() const { return percentDecode(firstParameter("key")); }
    // The value after the first "?name=" in the target, else after the first "&name=";
    // percent-decoded, "" when there is none. The search reads its parameters this way.
    std::string queryParameter(std::string_view name) const;
    // The value after the first "name=" anywhere in the target; raw, "" when there is none. The
    // family mixer route reads its parameters this way.
    std::string looseParameter(std::string_view name) const;

private:
    std::string_view request;
    std::optional<std::string_view> requestTarget;
    bool closed = false;
};
