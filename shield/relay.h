// The stand-in shield's TCP relay: per (local address, server port) one listener on an
// ephemeral port of that address; every accepted connection is joined to its upstream and
// copied both ways, each direction on its own thread, half-closes passed on.
#pragma once
#include <string>

#include "relay_config.h"

void relayInit(const RelayConfig* config);
// The local port relaying to the upstream of serverPort on address (a 127.x.x.x address),
// opening the listener on first use; 0 when it cannot listen or the relay is stopped.
int relayLocalPort(const std::string& address, int serverPort);
// Closes every listener and breaks every open connection; later questions get 0.
void relayStop();
// After relayStop: questions open new listeners again.
void relayResume();
