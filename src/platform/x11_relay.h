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
// The first packet dropped of each kind (an error by its code, any other packet by its type)
// is told to the report procedure; the others are counted, and the count is told once a
// period while there are any, so that a server sending nothing else cannot fill the log.
// When the server's end closes, the client's end closes at once, so the library sees the
// connection go as it would have.
//
// Threads: start and stop on one thread; the report procedure is called on the relay's thread.
#pragma once

#include <cstdint>
#include <string>

// The first packet dropped of its kind: its 32-byte head (type, code, 16-bit sequence...),
// count 0; or (head null) how many more were dropped within the period that just ended.
using X11_RELAY_REPORT = void (*)(const unsigned char *head, std::uint64_t count);

// Starts relaying the connection on descriptor fd, whose last request, number sent, has been
// answered; drops beyond the first of their kind are counted by periods of periodMs. False,
// with the reason, when it cannot (the connection then goes on as it was).
bool X11_RELAY_START(int fd, std::uint64_t sent, X11_RELAY_REPORT report, std::string *why, int periodMs = 60000);
// Ends the relay's threads and closes its sockets (the library's end stays the library's).
void X11_RELAY_STOP();
