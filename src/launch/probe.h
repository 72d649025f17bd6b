// Whether a local tunnel address accepts TCP connections.
#pragma once

#include <string_view>

#include "common/handles.h"

// Time allowed for one whole attempt, from parsing the address to the connection.
constexpr unsigned probeLimitMs = 250;

// Winsock started once for the process; false when it cannot be.
bool ensureWinsock();

// address is host:port with a numeric host ("127.0.0.1:29000", "[::1]:29000"). True once a
// connection is made, which is closed at once with nothing sent; false on any failure.
bool portOpen(std::string_view address);

// The connection portOpen makes, kept open for the caller: a connected socket made within
// limitMs, or INVALID_SOCKET on any failure.
uniqueSocket connectWithin(std::string_view address, unsigned limitMs);
