#pragma once

#include <string>

// The built-in web server of the phone remote. Its socket handling and API arrive with the
// server itself; what exists now is what other parts read before it does.
class WebServer
{
public:
    // The port on which a server last started listening; 0 before any start.
    static int activePort();
};

// The host label announced on the local network when the setting gives none; phones find the
// page at http://<label>.local.
inline constexpr const char* defaultWebHostLabel = "tolva";
