// A relay on the X connection that keeps packets for requests never made from reaching Xlib.
//
// Model: Xlib (through XCB) gives up the process when the server's stream holds an event or
// error whose sequence number names a request it has not sent, or one older than a packet it
// has read (a broken server, or a proxy that injects packets); XCB's count of the stream is
// spoilt from then on even when Xlib's own check is passed. The relay takes the connection's
// descriptor number for a socket pair of its own, once the stream is at a packet boundary both
// ways (after a round trip, before any window exists), and runs two threads: one counts the
// requests going out and sends them on unchanged, one reads the server's packets whole and
// passes on those whose sequence lies between the last one passed and the last request sent.
// Each packet dropped is told to the report procedure. When the server's end closes, the
// client's end closes at once, so the library sees the connection go as it would have.
//
// Threads: start and stop on one thread; the report procedure is called on the relay's thread.
#pragma once

#include <cstdint>
#include <string>

// A packet dropped: its 32-byte head (type, code, 16-bit sequence...).
using X11_RELAY_REPORT = void (*)(const unsigned char head[32]);

// Starts relaying the connection on descriptor fd, whose last request, number sent, has been
// answered. False, with the reason, when it cannot (the connection then goes on as it was).
bool X11_RELAY_START(int fd, std::uint64_t sent, X11_RELAY_REPORT report, std::string *why);
// Ends the relay's threads and closes its sockets (the library's end stays the library's).
void X11_RELAY_STOP();
