// The transcode relay's read-ahead and end, transcoder properties, movie export kinds.
#include "dff_transcode.h"

#include "qt_main.h"
#include "qx_core.h"

// Drives a relay from its consumer: each frame written calls _DFF_TRANSCODE_DFF_DST_WRITE_FRAME,
// which counts it, asks for one more through _DFF_READNEXT and, when the range is done or stopped,
// tears the relay down in end_relay. The ended flag then turns later calls away. Apart from that
// stand a property call that walks the nodes under gMSTSYS and a table that maps export kinds to
// component codes.
MST_SYSTEM *gMSTSYS = nullptr;

namespace {

constexpr u32 kMOST_IN_FLIGHT = 24;  // more requested than done: no further request

void end_relay(DFF_TRANSCODE *t) {
  if (t->ended) return;
  // Set before the teardown, so a call that comes back in during it returns at once.
  t->ended = 1;
  GVR_ROUTER_SET_CROSS(0, 0, t->destination2, t->level);
  GVR_ROUTER_SET_CROSS(0, 0, t->destination1, t->level);
  GVR_SOCKET_UNREGISTER(&t->socket);
  DFF_CLOSE(&t->source, 0);
}

struct ExportKind {
  u32 kind, subtype, manufacturer;
};
const ExportKind kEXPORT_KINDS[] = {
    {2, FOURCC("AIFF"), FOURCC("soun")}, {3, FOURCC("WAVE"), FOURCC("soun")}, {4, FOURCC("dvc!"), FOURCC("appl")},
    {5, FOURCC("mpg4"), FOURCC("appl")}, {6, FOURCC("VfW "), FOURCC("appl")}, {7, FOURCC("MPEG"), FOURCC("MPRt")},
    {8, FOURCC("ASF_"), FOURCC("TELE")}, {9, FOURCC("MPG "), FOURCC("Roxi")}, {10, FOURCC("MPEG"), 0},
    {11, FOURCC("3gpp"), FOURCC("appl")}, {13, FOURCC("MooV"), FOURCC("hint")},
};

}  // namespace

bool _DFF_READNEXT(DFF_TRANSCODE *t) {
  if (!t || t->stop || t->ended) return true;
  if (u64(t->nextFrame) >= u64(t->firstFrame) + t->frameCount) return true;
  // A gap of 24 still lets a request out and 25 does not; the first test keeps the unsigned
  // difference from wrapping.
  if (t->nextFrame > t->framesDone && t->nextFrame - t->framesDone > kMOST_IN_FLIGHT) return true;
  const u32 frame = t->nextFrame++;
  // A refused read gives the frame number back, so the next call asks for the same frame.
  if (!DFF_READ_SAMPLES(t->source, frame, 1, 0, 0, 0)) t->nextFrame -= 1;
  QX_CORE_YIELD_NO_SLEEP();
  return true;
}

void _DFF_TRANSCODE_DFF_DST_WRITE_FRAME(s32 stop, DFF_TRANSCODE *t) {
  if (!t || t->ended) return;
  if (stop) t->stop = 1;
  QXT_TIME now{};
  QXT_GET(&now);
  QXD_DURATION elapsed{};
  QXT_COMPARE(&now, &t->start, &elapsed);
  if (!stop) t->framesDone += 1;
  if (t->framesDone != t->firstFrame && elapsed.total != 0)
    t->speed = float(t->framesDone - t->firstFrame) / float(elapsed.total) * 100.0f;
  _DFF_TRANSCODE_SHOW_PROGRESS(t);
  _DFF_READNEXT(t);
  if (t->stop || u64(t->framesDone) >= u64(t->firstFrame) + t->frameCount) end_relay(t);
}

u8 MST_TRANSCODER_SET_PROPERTY(u32 key, u32 property, void *value) {
  if (!gMSTSYS) return 0;
  for (MST_NODE *n = gMSTSYS->nodes; n; n = n->next)
    for (MST_TRANSCODER *t : {n->second, n->first})
      if (t && t->key == key)
        return t->proc ? t->proc(t, kMST_MSG_SET_PROPERTY, 0, t->data, t->user, value, property) : 0;
  return 0;
}

void _QT_MOVIE_CONVERT_KIND(u32 kind, u32 *subtype, u32 *manufacturer) {
  u32 s = FOURCC("MooV"), m = FOURCC("appl");
  // A kind without a row, such as 12, keeps the 'MooV' and 'appl' defaults.
  for (const ExportKind &k : kEXPORT_KINDS)
    if (k.kind == kind) s = k.subtype, m = k.manufacturer;
  if (subtype) *subtype = s;
  if (manufacturer) *manufacturer = m;
}

ComponentInstance _QT_MOVIE_CONVERT_OPEN_COMPONENT(u32 kind, u32 *file_type) {
  u32 subtype = 0, manufacturer = 0;
  _QT_MOVIE_CONVERT_KIND(kind, &subtype, &manufacturer);
  if (file_type) *file_type = subtype;
  return QT_COMP_OPEN_EXT(FOURCC("spit"), subtype, manufacturer, 0, 0);
}
