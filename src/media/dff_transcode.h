// Three pieces beside the media-file object: the transcode relay, which reads a source's
// frames ahead of a consumer (at most 25 in flight) and, once the range is done or it is
// stopped, disconnects its two router destinations, unregisters its socket and closes the
// source; the transcoder property call, forwarded to a registered transcoder; and the movie
// export opener, which opens the export component of one of a fixed list of kinds. Nothing in
// the program makes a relay or registers a transcoder yet; whoever makes one opens its
// progress window with DFF_TRANSCODE_WINDOW_OPEN.
//
// Threads: the main thread.
#pragma once

#include "dff.h"
#include "gvr_router.h"
#include "movies.h"
#include "qx_date.h"

struct QX_WINDOW;

struct DFF_TRANSCODE {
  DFF_FILE *source;
  u32 firstFrame;
  u32 nextFrame;
  u32 frameCount;
  u32 framesDone;  // counted from the first frame
  u32 barMaximum;
  GVR_SOCKET *socket;
  u16 level;
  u16 destination1, destination2;
  QX_WINDOW *window;
  QXT_TIME start;
  u32 transcoder;
  u8 stop;
  // housekeeping of this implementation
  float speed;     // real-time speed in per cent, as the window's field would show it
  u8 ended;        // disconnected, unregistered and closed
};

// The progress window (dff_transcode_window.cpp): the relay is its hook data; the stop button
// ends the relay, the preview check box asks the relay's transcoder to show its pictures in
// the preview area (element 1) and is remembered for the next window. The window holds the
// relay as its hook data: close it before the relay record goes.
extern u8 gDFF_PREVIEW_DEFAULT;
bool DFF_TRANSCODE_WINDOW_OPEN(DFF_TRANSCODE *relay, ConstStringPtr title);
void DFF_TRANSCODE_WINDOW_CLOSE(DFF_TRANSCODE *relay);
s32 _DFF_TRANSCODE_DFF_SRC_FILE_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, struct QX_ELEMENT *element,
                                     void *ptr, void *data);
// The speed and the bar of the relay's window, after each frame done.
void _DFF_TRANSCODE_SHOW_PROGRESS(DFF_TRANSCODE *relay);

// Requests the next frame when allowed; true.
bool _DFF_READNEXT(DFF_TRANSCODE *relay);
// A frame reached the consumer (stop non-zero: stop the relay).
void _DFF_TRANSCODE_DFF_DST_WRITE_FRAME(s32 stop, DFF_TRANSCODE *relay);

// A transcoder as the registry holds it: its key, driver procedure, the procedure's user value
// and private block. The procedure: (transcoder, message, 0, private block, user value, value
// pointer, property code) -> u8.
struct MST_TRANSCODER;
using MST_TRANSCODER_PROC = u8 (*)(MST_TRANSCODER *transcoder, s32 message, s32 reserved, void *data, void *user,
                                   void *value, u32 property);
struct MST_TRANSCODER {
  u32 key;
  MST_TRANSCODER_PROC proc;
  void *user;
  void *data;
};
struct MST_NODE {
  MST_NODE *next;
  void *reserved;
  MST_TRANSCODER *first, *second;
};
struct MST_SYSTEM {
  void *reserved[2];
  MST_NODE *nodes;
};
extern MST_SYSTEM *gMSTSYS;  // null: no transcoders
constexpr s32 kMST_MSG_SET_PROPERTY = 8;
constexpr u32 kMST_PROP_DISPLAY = FOURCC("DISp");

u8 MST_TRANSCODER_SET_PROPERTY(u32 key, u32 property, void *value);

// The export component of the kind, opened; file_type, when given, receives the kind's file
// type. 0 when none matches or opens.
ComponentInstance _QT_MOVIE_CONVERT_OPEN_COMPONENT(u32 kind, u32 *file_type);
// The kind's file type and manufacturer ('spit' components).
void _QT_MOVIE_CONVERT_KIND(u32 kind, u32 *subtype, u32 *manufacturer);
