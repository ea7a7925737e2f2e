// The addresses a host name stands for, through the system's resolver, so that a mirror is
// judged by where it leads and not by how it is spelled. Any thread.
#pragma once
#include <string>
#include <vector>

#include "formats/mirror_list.h"

// Every IPv4 and IPv6 address host resolves to; false with error ("name not resolved:
// " and the system's error) when it gives none.
bool resolveHost(const std::string& host, std::vector<ResolvedAddress>& addresses, std::string& error);
