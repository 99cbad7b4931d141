// Feeds arbitrary text to the web remote's command reader: it never crashes, a seek is always a
// finite time and a mixer button always one of the eight families (indices are checked by the
// window against its library).
#include "library/RemoteCommand.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto command = RemoteCommand::parse(text);
    using Kind = RemoteCommand::Kind;
    switch (command.kind)
    {
        case Kind::seek:
            if (!std::isfinite(command.seconds))
                std::abort();
            break;
        case Kind::click:
            if (command.family < 0 || command.family > 7)
                std::abort();
            break;
        default: break;
    }
    return 0;
}
