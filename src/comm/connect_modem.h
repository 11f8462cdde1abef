// The modem dialogue on an open serial device: initialising and dialling a Hayes-compatible
// modem, preparing it to answer, answering rings, watching for a lost carrier and hanging
// up. The dial and hang-up dialogues run one step per call; answer preparation waits in
// place. Replies are matched byte by byte against fixed patterns.
//
// Main thread only. Failures are reported at "C_MODEM_CONNECT" with code -1 and a text of
// string list 3000; progress lines are information messages with code 0.
#pragma once

#include "connect.h"

using Str49 = u8[50];

// A reply pattern ("~" matches any character) and the position (from 1) of the next
// character to match.
struct C_REPLY_MATCH {
  Str49 pattern;
  s16 position;
};

constexpr int kC_MODEM_MATCHERS = 8;

struct C_MODEM_STATE {
  C_REPLY_MATCH match[kC_MODEM_MATCHERS];
  u32 deadline;    // tick
  u8 answered;     // "ATA" was sent for the current call
  u8 connected;
};

// Dial dialogue steps past the table's numbered ones.
enum : s16 {
  kC_MODEM_STEP_CONNECTED = -2,
  kC_MODEM_STEP_FAILED = -1,
};

void C_SETUP_WF(C_REPLY_MATCH *m, ConstStringPtr pattern);
// Feeds one byte; true when it completed the pattern (the position starts again at 1).
bool C_TEST_WF(C_REPLY_MATCH *m, u8 byte);

// A new zeroed modem state, or null.
C_MODEM_STATE *_C_MODEM_NEW_STATE();

// 1 in progress, 0 connected, -1 failed.
s16 _C_MODEM_CONNECT_LOOP(C_PORT *port);
bool _C_MODEM_PREPARE_ANSWER(C_PORT *port);
bool _C_MODEM_CHECK_ANSWER(C_PORT *port);
bool _C_MODEM_CHECK_MODEM_MESSAGE(C_PORT *port, const void *data, u16 count);
// 1 in progress, 0 done.
s16 _C_MODEM_HANGUP_LOOP(C_PORT *port);

// True when the text holds dial characters only: digits, "*", "#", the pause ",", the dial
// modifiers P, T, W, "@" and "!", and spaces. Anything else (a carriage return or ";" would run
// further modem commands) is refused.
bool _C_MODEM_DIAL_ALLOWED(ConstStringPtr text);

// The blocking waits counted in frames (2 ticks each); tests install a recorder. Null
// restores WAIT_FRAMES.
using C_WAIT_FRAMES_PROC = void (*)(s32 frames);
void _C_MODEM_SET_WAIT_PROC(C_WAIT_FRAMES_PROC proc);
void _C_MODEM_WAIT_FRAMES(s32 frames);
