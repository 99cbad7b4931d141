#pragma once

#include "web/WebServer.h"

#include <string>

class WebRequest;
class WebState;

// The web server's routes: which request gets which answer, the control key check, and the form
// of the remote commands. A request is recognised by the exact beginning of its text, the first
// match in a fixed order winning; everything unrecognised gets the remote page. Every answer is
// "200 OK"; errors are told in the JSON body.
//
// The meaning of the commands is the application's: a route only checks a command's form and
// hands it on through the state's callbacks, which are called after the state's lock is released.
class WebRoutes
{
public:
    explicit WebRoutes(WebState& state);

    WebServer::Answer respond(const WebRequest& request);
    // Whether the request carries the control key; never when no key is set.
    bool isAuthorized(const WebRequest& request) const;

private:
    WebServer::Answer controlCommand(const WebRequest& request);
    WebServer::Answer setlistView(const WebRequest& request);
    WebServer::Answer searchResults(const WebRequest& request);
    WebServer::Answer familyControl(const WebRequest& request);

    WebState& state;
};
