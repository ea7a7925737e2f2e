// The addresses a host name stands for, through the system's resolver, so that a mirror is
// judged by where it leads and not by how it is spelled; and the address a WinHTTP request
// really connected to, since WinHTTP resolves the name again itself. Any thread.
#pragma once
#include <string>
#include <vector>

#include "formats/mirror_list.h"

// Every IPv4 and IPv6 address host resolves to; false with error ("name not resolved:
// " and the system's error) when it gives none.
bool resolveHost(const std::string& host, std::vector<ResolvedAddress>& addresses, std::string& error);

// The server's address of the connection a request's answer came over (after
// WinHttpReceiveResponse; request is its HINTERNET); false with the system's error when
// WinHTTP does not tell it.
bool connectedAddress(void* request, ResolvedAddress& address, std::string& error);
