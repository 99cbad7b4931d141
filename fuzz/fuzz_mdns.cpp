// Feeds arbitrary datagrams to the mDNS question parser.
#include "web/MdnsResponder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string fullName = "tolva.local";
    const MdnsResponder::Question question = MdnsResponder::parseQuestions(data, size, fullName);
    // A response or a datagram too short to hold a question never asks for anything.
    const bool mustBeSilent = size < 13 || (data[2] & 0x80) != 0;
    if (mustBeSilent && (question.wantsAddresses || question.wantsNegative))
        std::abort();
    return 0;
}
