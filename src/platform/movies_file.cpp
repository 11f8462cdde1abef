// The movie atom: parsed into the model and built from it.
//
// Read: movie header, tracks (header, edit list, load settings, user data, media with its
// header, handler, media information, data references and sample table), movie user data.
// Other atoms are passed over. Every count is checked against the bytes that hold it, and
// the sample table is turned into runs chunk by chunk, so the work follows the size of the
// tables, never a count that a file merely claims.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "movies_atoms.h"
#include "movies_desc.h"
#include "movies_internal.h"

namespace {

// ---- shared --------------------------------------------------------------------------------

struct Full {
  // An atom's version and flags share one 32-bit number, the version in the top byte: 0x01000007
  // is version 1 with flags 7.
  u8 version;
  u32 flags;
};

// The parsers in this file read on without testing each step: a reader that ran short stays not
// ok, so one test after a group of fields covers them all. The fields of f are set even when this
// returns false.
bool full_header(bytes::Reader &r, Full *f) {
  u32 v = r.u32_be();
  f->version = u8(v >> 24);
  f->flags = v & 0xFFFFFF;
  return r.ok();
}

// Lets a parser record the message and return the code in a single statement.
OSErr bad(OSErr err, const char *what) { return MOVIES_FAIL(err, std::string("malformed movie: ") + what); }

// Chooses between the 32-bit and 64-bit forms of headers, edit lists and chunk offsets.
bool fits32(u64 v) { return v <= 0xFFFFFFFFu; }

// Nine numbers, row after row, in the order write_matrix puts them.
void read_matrix(bytes::Reader &r, MatrixRecord *m) {
  for (auto &row : m->matrix)
    for (Fixed &v : row) v = r.s32_be();
}

void write_matrix(MOVIES_ATOM_WRITER &w, const MatrixRecord &m) {
  for (const auto &row : m.matrix)
    for (Fixed v : row) w.s32_be(v);
}

// Creation and modification dates of a header: 64 bits each in version 1, kept as 32.
void read_dates(bytes::Reader &r, bool v1, u32 *created, u32 *modified) {
  *created = v1 ? u32(r.u64_be()) : r.u32_be();
  *modified = v1 ? u32(r.u64_be()) : r.u32_be();
}

// The dates are 32-bit in the model and are widened when the header is version 1. That version is
// chosen by the duration, since dates and duration share one layout switch.
void write_dates(MOVIES_ATOM_WRITER &w, bool v1, u32 created, u32 modified) {
  if (v1) {
    w.u64_be(created);
    w.u64_be(modified);
  } else {
    w.u32_be(created);
    w.u32_be(modified);
  }
}

// A header's duration: 64 bits in version 1.
void write_duration(MOVIES_ATOM_WRITER &w, bool v1, u64 duration) {
  if (v1)
    w.u64_be(duration);
  else
    w.u32_be(u32(duration));
}

// ---- movie and track atoms -----------------------------------------------------------------

OSErr parse_mvhd(const MOVIES_ATOM &a, MOVIE_REC *m) {
  // Fields are read strictly in stored order, so the skips count as much as the reads: dropping
  // one would shift everything behind it.
  bytes::Reader r(a.payload, std::size_t(a.payloadSize));
  Full f;
  if (!full_header(r, &f) || f.version > 1) return bad(badPublicMovieAtom, "movie header");
  read_dates(r, f.version == 1, &m->created, &m->modified);
  m->scale = s32(r.u32_be());
  r.skip(f.version == 1 ? 8 : 4);  // the duration: the tracks' edit lists say how long the movie is
  m->rate = r.s32_be();
  m->volume = r.s16_be();
  r.skip(10);
  read_matrix(r, &m->matrix);
  m->previewTime = r.u32_be();
  m->previewDuration = r.u32_be();
  m->posterTime = r.u32_be();
  m->selectionTime = r.u32_be();
  m->selectionDuration = r.u32_be();
  m->currentTime = r.u32_be();
  m->nextTrackID = s32(r.u32_be());
  if (!r.ok()) return bad(badPublicMovieAtom, "movie header too short");
  // The scale is read unsigned and kept signed, so values above 0x7FFFFFFF come out negative and
  // are refused along with 0. Track times are later rescaled against it.
  if (m->scale <= 0) return bad(badPublicMovieAtom, "movie time scale is 0");
  return noErr;
}

// The mirror of parse_mvhd. The duration is worked out from the movie at this point, and version 1
// is written just when it needs more than 32 bits.
void write_mvhd(MOVIES_ATOM_WRITER &w, const MOVIE_REC *m) {
  s64 duration = MOVIES_MOVIE_DURATION(m);
  bool v1 = !fits32(u64(duration));
  s32 next = MOVIES_NEXT_TRACK_ID(m);
  // begin and begin_full give back a mark that end needs to close the atom. Atoms nest, so an
  // inner one is ended before the atom around it.
  std::size_t at = w.begin_full(FOURCC("mvhd"), v1 ? 1 : 0, 0);
  write_dates(w, v1, m->created, m->modified);
  w.u32_be(u32(m->scale));
  write_duration(w, v1, u64(duration));
  w.s32_be(m->rate);
  w.s16_be(m->volume);
  w.zeros(10);
  write_matrix(w, m->matrix);
  // These times have 32 bits in both header versions, so they are clamped rather than cut: -5 is
  // written as 0 and 0x100000005 as 0xFFFFFFFF.
  for (s64 v : {m->previewTime, m->previewDuration, m->posterTime, m->selectionTime, m->selectionDuration,
                m->currentTime})
    w.u32_be(u32(std::max<s64>(0, std::min<s64>(v, 0xFFFFFFFF))));
  w.u32_be(u32(next));
  w.end(at);
}

// Items are appended, so several 'udta' atoms in one parent add up. Reading stops at the first
// item the reader cannot take, and what came before it stays without failing the movie.
void parse_udta(const MOVIES_ATOM_READER &parent, const MOVIES_ATOM &a, USER_DATA_REC *ud) {
  MOVIES_ATOM_READER r = parent.child(a);
  MOVIES_ATOM c;
  while (r.next(&c)) ud->items.push_back({c.type, std::vector<u8>(c.payload, c.payload + c.payloadSize)});
}

// Without items no atom is written at all. Otherwise types and bytes go out in list order, just as
// parse_udta kept them.
void write_udta(MOVIES_ATOM_WRITER &w, const USER_DATA_REC &ud) {
  if (ud.items.empty()) return;
  std::size_t at = w.begin(FOURCC("udta"));
  for (const MOVIES_UD_ITEM &i : ud.items) {
    std::size_t it = w.begin(i.type);
    w.bytes(i.data.data(), i.data.size());
    w.end(it);
  }
  w.end(at);
}

OSErr parse_tkhd(const MOVIES_ATOM &a, TRACK_REC *t) {
  bytes::Reader r(a.payload, std::size_t(a.payloadSize));
  Full f;
  if (!full_header(r, &f) || f.version > 1) return bad(invalidTrack, "track header");
  // Bit 0 of the flags becomes the enabled member and is removed from headerFlags, so the two
  // cannot disagree. write_tkhd puts them together again.
  t->enabled = (f.flags & 1) != 0;
  t->headerFlags = f.flags & ~1u;
  read_dates(r, f.version == 1, &t->created, &t->modified);
  // The id is taken as found, even 0 or a duplicate; parse_trak replaces it once it can compare
  // with the other tracks.
  t->id = s32(r.u32_be());
  r.skip(4);
  r.skip(f.version == 1 ? 8 : 4);  // the duration: the edit list says it
  r.skip(8);
  t->layer = r.s16_be();
  t->alternate = r.s16_be();
  t->volume = r.s16_be();
  r.skip(2);
  read_matrix(r, &t->matrix);
  t->width = r.s32_be();
  t->height = r.s32_be();
  // A short header shows up here, after the model has already been written to; the unfinished
  // track is then thrown away by parse_trak's caller chain.
  if (!r.ok()) return bad(invalidTrack, "track header too short");
  return noErr;
}

// Writes the layout parse_tkhd reads, with zeros where that skips. The duration comes from the
// track as it stands now, and its size decides the version.
void write_tkhd(MOVIES_ATOM_WRITER &w, const TRACK_REC *t) {
  s64 td = MOVIES_TRACK_DURATION(t);
  bool v1 = !fits32(u64(td));
  std::size_t at = w.begin_full(FOURCC("tkhd"), v1 ? 1 : 0, (t->headerFlags & ~1u) | (t->enabled ? 1u : 0u));
  write_dates(w, v1, t->created, t->modified);
  w.u32_be(u32(t->id));
  w.u32_be(0);
  write_duration(w, v1, u64(td));
  w.zeros(8);
  w.s16_be(t->layer);
  w.s16_be(t->alternate);
  w.s16_be(t->volume);
  w.u16_be(0);
  write_matrix(w, t->matrix);
  w.s32_be(t->width);
  w.s32_be(t->height);
  w.end(at);
}

// Reads the stored part of each edit. mediaDuration stays 0 here, because it depends on the
// media's time scale; parse_trak fills it in after the media is read.
OSErr parse_elst(const MOVIES_ATOM &a, std::vector<MOVIES_EDIT> *edits) {
  bytes::Reader r(a.payload, std::size_t(a.payloadSize));
  Full f;
  if (!full_header(r, &f) || f.version > 1) return bad(badEditList, "edit list");
  u32 n = r.u32_be();
  // Version 1 entries take 8 + 8 + 4 bytes, version 0 entries 4 + 4 + 4.
  u64 each = f.version == 1 ? 20 : 12;
  // The product is taken in 64 bits, so a huge count cannot wrap to a small one, and the test
  // stands before reserve so that memory follows the bytes present. 100 entries of 12 bytes with
  // 60 bytes left fail here.
  if (!r.ok() || u64(n) * each > r.remaining()) return bad(badEditList, "edit list count");
  edits->clear();
  edits->reserve(n);
  // Times stay far below 64 bits, so sums and offsets of them cannot overflow.
  constexpr s64 kLIMIT = s64(1) << 52;
  s64 total = 0;
  for (u32 i = 0; i < n; ++i) {
    MOVIES_EDIT e{};
    if (f.version == 1) {
      u64 d = r.u64_be();
      // Compared while still unsigned: a duration above the limit is cut to it, and the cast
      // cannot turn it negative.
      e.duration = d > u64(kLIMIT) ? kLIMIT : s64(d);
      e.mediaTime = r.s64_be();
    } else {
      e.duration = r.u32_be();
      e.mediaTime = r.s32_be();
    }
    e.rate = r.s32_be();
    // -1 is allowed as the mark of an empty edit, which shows nothing of the media; other negative
    // times have no meaning.
    if (e.mediaTime < -1) return bad(badEditList, "negative media time");
    if (e.mediaTime > kLIMIT) return bad(badEditList, "media time out of range");
    // The total was at most 2^52 before this and an edit adds at most 2^52, so the sum fits easily
    // before it is tested.
    total += e.duration;
    if (total > kLIMIT) return bad(badEditList, "edit list too long");
    edits->push_back(e);
  }
  return noErr;
}

// The edit list, in an 'edts' atom; none for a track without edits.
void write_elst(MOVIES_ATOM_WRITER &w, const std::vector<MOVIES_EDIT> &edits) {
  if (edits.empty()) return;
  bool v1 = false;
  // One edit that needs it moves the whole list to version 1. The two limits differ because
  // version 0 reads the duration unsigned but the media time signed, and -1 fits either way.
  for (const MOVIES_EDIT &e : edits) v1 = v1 || !fits32(u64(e.duration)) || e.mediaTime > 0x7FFFFFFF;
  std::size_t edts = w.begin(FOURCC("edts"));
  std::size_t at = w.begin_full(FOURCC("elst"), v1 ? 1 : 0, 0);
  w.u32_be(u32(edits.size()));
  for (const MOVIES_EDIT &e : edits) {
    if (v1) {
      w.u64_be(u64(e.duration));
      w.s64_be(e.mediaTime);
    } else {
      w.u32_be(u32(e.duration));
      w.s32_be(s32(e.mediaTime));
    }
    w.s32_be(e.rate);
  }
  w.end(at);
  w.end(edts);
}

// A child atom's type is the kind of reference and its payload a plain array of track ids. Bytes
// left over after the last full id are ignored: 10 bytes give two ids.
void parse_tref(const MOVIES_ATOM_READER &parent, const MOVIES_ATOM &a, TRACK_REC *t) {
  MOVIES_ATOM_READER refs = parent.child(a);
  MOVIES_ATOM k;
  while (refs.next(&k)) {
    std::vector<s32> ids;
    for (u64 i = 0; i + 4 <= k.payloadSize; i += 4) ids.push_back(bytes::get_s32_be(k.payload + i));
    t->references.emplace_back(k.type, std::move(ids));
  }
}

// Track references, to tracks that are written.
void write_tref(MOVIES_ATOM_WRITER &w, const MOVIE_REC *m, const TRACK_REC *t) {
  // 0 means not begun yet. The 'tref' atom is opened by the first kind that has an id left, so a
  // track whose references all fall away gets no empty atom.
  std::size_t tref = 0;
  for (const auto &[kind, ids] : t->references) {
    std::vector<s32> kept;
    // An id counts only when a track with that id has media, because write_trak leaves out tracks
    // without media and the reference would then point at nothing.
    for (s32 id : ids)
      for (const auto &o : m->tracks)
        if (o->id == id && o->media) kept.push_back(id);
    if (kept.empty()) continue;
    if (!tref) tref = w.begin(FOURCC("tref"));
    std::size_t k = w.begin(kind);
    for (s32 id : kept) w.s32_be(id);
    w.end(k);
  }
  if (tref) w.end(tref);
}

// The settings are optional. They are read into locals first, so a short atom changes nothing and
// loadSet stays as it was. The reads share declarations, whose parts run from left to right in
// stored order.
void parse_load(const MOVIES_ATOM &a, TRACK_REC *t) {
  bytes::Reader l(a.payload, std::size_t(a.payloadSize));
  TimeValue pt = l.s32_be(), pd = l.s32_be();
  s32 pf = l.s32_be(), dh = l.s32_be();
  if (!l.ok()) return;
  t->preloadTime = pt;
  t->preloadDuration = pd;
  t->preloadFlags = pf;
  t->defaultHints = dh;
  t->loadSet = true;
}

// Writes the atom only when settings were given, which keeps a track without them different from
// one whose settings are all 0.
void write_load(MOVIES_ATOM_WRITER &w, const TRACK_REC *t) {
  if (!t->loadSet) return;
  std::size_t at = w.begin(FOURCC("load"));
  w.s32_be(t->preloadTime);
  w.s32_be(t->preloadDuration);
  w.s32_be(t->preloadFlags);
  w.s32_be(t->defaultHints);
  w.end(at);
}

// ---- media atoms ---------------------------------------------------------------------------

OSErr parse_mdhd(const MOVIES_ATOM &a, MEDIA_REC *md) {
  bytes::Reader h(a.payload, std::size_t(a.payloadSize));
  Full f;
  if (!full_header(h, &f) || f.version > 1) return bad(invalidMedia, "media header");
  read_dates(h, f.version == 1, &md->created, &md->modified);
  md->scale = s32(h.u32_be());
  h.skip(f.version == 1 ? 8 : 4);  // the duration: the sample table says it
  md->language = h.s16_be();
  md->quality = h.s16_be();
  if (!h.ok() || md->scale <= 0) return bad(invalidMedia, "media header");
  return noErr;
}

// The duration is the sum kept with the samples, so it agrees with the time-to-sample table
// written from the same runs.
void write_mdhd(MOVIES_ATOM_WRITER &w, const MEDIA_REC *md) {
  s64 duration = md->samples.duration;
  bool v1 = !fits32(u64(duration));
  std::size_t at = w.begin_full(FOURCC("mdhd"), v1 ? 1 : 0, 0);
  write_dates(w, v1, md->created, md->modified);
  w.u32_be(u32(md->scale));
  write_duration(w, v1, u64(duration));
  w.s16_be(md->language);
  w.s16_be(md->quality);
  w.end(at);
}

// Delivers the media type and, if name is given, the handler's name as a counted string. The
// atom's version is not tested.
OSErr parse_hdlr(const MOVIES_ATOM &a, OSType *subtype, Str255 name) {
  bytes::Reader r(a.payload, std::size_t(a.payloadSize));
  Full f;
  if (!full_header(r, &f)) return bad(invalidMedia, "handler");
  r.skip(4);  // component type
  *subtype = r.u32_be();
  r.skip(12);  // manufacturer, flags, mask
  if (!r.ok()) return bad(invalidMedia, "handler too short");
  if (name) {
    // Counted in movie files; some writers end with a C string instead.
    std::size_t left = r.remaining();
    const u8 *p = r.take(left);
    name[0] = 0;
    if (left > 0 && p) {
      // A first byte that counts exactly the rest of the atom marks a counted string. With 6 bytes
      // left, a first byte of 5 gives five characters; "Video" with its closing zero starts with
      // 86, does not match, and is read up to the zero, also giving five.
      std::size_t n = p[0] + 1u == left ? p[0] : 0;
      const u8 *src = p + 1;
      if (!n) {
        src = p;
        while (n < left && p[n]) ++n;
      }
      // The length must fit the single count byte of the result, whose buffer holds 255 characters
      // behind it.
      n = std::min<std::size_t>(n, 255);
      name[0] = u8(n);
      std::memcpy(name + 1, src, n);
    }
  }
  return noErr;
}

// The name comes last and the atom ends with it, which is the condition parse_hdlr uses to
// recognise a counted string.
void write_hdlr(MOVIES_ATOM_WRITER &w, OSType component, OSType subtype, ConstStringPtr name) {
  std::size_t at = w.begin_full(FOURCC("hdlr"), 0, 0);
  w.u32_be(component);
  w.u32_be(subtype);
  w.u32_be(FOURCC("appl"));
  w.u32_be(0);
  w.u32_be(0);
  w.pstring(name);
  w.end(at);
}

// Like the other small media headers, this one is optional detail: when it is short the handler
// keeps the mode and colour it had, and parsing goes on.
void parse_vmhd(const MOVIES_ATOM &a, MEDIA_HANDLER_REC *h) {
  bytes::Reader v(a.payload, std::size_t(a.payloadSize));
  v.skip(4);
  s32 mode = v.u16_be();
  // The three reads may share one initialiser because braces fix their order from left to right;
  // plain function arguments would not.
  RGBColor op{v.u16_be(), v.u16_be(), v.u16_be()};
  if (!v.ok()) return;
  h->graphicsMode = mode;
  h->opColor = op;
}

void write_vmhd(MOVIES_ATOM_WRITER &w, const MEDIA_HANDLER_REC &h) {
  // The video header goes out with flags 1, where the sound and base headers have 0.
  std::size_t at = w.begin_full(FOURCC("vmhd"), 0, 1);
  w.u16_be(u16(h.graphicsMode));
  w.u16_be(h.opColor.red);
  w.u16_be(h.opColor.green);
  w.u16_be(h.opColor.blue);
  w.end(at);
}

// Only the balance is kept. The 16 bits that write_smhd adds behind it need not be there for the
// read to succeed.
void parse_smhd(const MOVIES_ATOM &a, MEDIA_HANDLER_REC *h) {
  bytes::Reader v(a.payload, std::size_t(a.payloadSize));
  v.skip(4);
  s16 b = v.s16_be();
  if (v.ok()) h->balance = b;
}

void write_smhd(MOVIES_ATOM_WRITER &w, const MEDIA_HANDLER_REC &h) {
  std::size_t at = w.begin_full(FOURCC("smhd"), 0, 0);
  w.s16_be(h.balance);
  w.u16_be(0);
  w.end(at);
}

// Collects the options in a local record and hands it over at the end, so an atom too short for
// the numbers leaves the handler's text options alone.
void parse_tcmi(const MOVIES_ATOM &a, MEDIA_HANDLER_REC *h) {
  bytes::Reader r(a.payload, std::size_t(a.payloadSize));
  r.skip(4);
  TCTextOptions o{};
  o.txFont = r.s16_be();
  o.txFace = r.s16_be();
  o.txSize = r.s16_be();
  r.skip(2);
  o.foreColor = {r.u16_be(), r.u16_be(), r.u16_be()};
  o.backColor = {r.u16_be(), r.u16_be(), r.u16_be()};
  if (!r.ok()) return;
  u8 name[256] = {};
  // The font name may be missing or unreadable; the options read so far are still taken, with an
  // empty name.
  if (r.remaining() && r.pstring(name)) {
    // The temporary buffer holds the longest counted string, the record 63 characters, so a longer
    // name is cut and its count with it.
    u8 n = name[0] > 63 ? 63 : name[0];
    o.fontName[0] = n;
    std::memcpy(o.fontName + 1, name + 1, n);
  }
  h->tcText = o;
}

// Wraps 'tcmi' in a 'tmcd' atom, the path parse_gmhd follows to find it. The text colour goes
// before the background colour, as parse_tcmi expects.
void write_tcmi(MOVIES_ATOM_WRITER &w, const TCTextOptions &o) {
  std::size_t tmcd = w.begin(FOURCC("tmcd"));
  std::size_t at = w.begin_full(FOURCC("tcmi"), 0, 0);
  w.s16_be(o.txFont);
  w.s16_be(o.txFace);
  w.s16_be(o.txSize);
  w.u16_be(0);
  for (const RGBColor &c : {o.foreColor, o.backColor}) {
    w.u16_be(c.red);
    w.u16_be(c.green);
    w.u16_be(c.blue);
  }
  w.pstring(o.fontName);
  w.end(at);
  w.end(tmcd);
}

// The base media header; a timecode media keeps its text options in it.
void parse_gmhd(const MOVIES_ATOM_READER &parent, const MOVIES_ATOM &a, MEDIA_HANDLER_REC *h) {
  MOVIES_ATOM_READER g = parent.child(a);
  MOVIES_ATOM tm, tcmi;
  // Both levels must be found before anything is parsed, so for media without timecode options
  // this does nothing.
  if (MOVIES_ATOM_FIND(g, FOURCC("tmcd"), &tm) && MOVIES_ATOM_FIND(g.child(tm), FOURCC("tcmi"), &tcmi))
    parse_tcmi(tcmi, h);
}

// Serves media that is neither video nor sound. Mode, colour and balance go into one 'gmin' atom,
// and the timecode options follow as its sibling.
void write_gmhd(MOVIES_ATOM_WRITER &w, const MEDIA_REC *md) {
  const MEDIA_HANDLER_REC &h = md->handler;
  std::size_t gmhd = w.begin(FOURCC("gmhd"));
  std::size_t at = w.begin_full(FOURCC("gmin"), 0, 0);
  w.u16_be(u16(h.graphicsMode));
  w.u16_be(h.opColor.red);
  w.u16_be(h.opColor.green);
  w.u16_be(h.opColor.blue);
  w.s16_be(h.balance);
  w.u16_be(0);
  w.end(at);
  if (md->type == TimeCodeMediaType) write_tcmi(w, h.tcText);
  w.end(gmhd);
}

OSErr parse_dref(const MOVIES_ATOM &a, MEDIA_REC *md) {
  bytes::Reader r(a.payload, std::size_t(a.payloadSize));
  Full f;
  if (!full_header(r, &f)) return bad(invalidDataRef, "data references");
  u32 n = r.u32_be();
  // The smallest entry has an 8-byte atom header and 4 bytes of version and flags, hence 12.
  // Passing this test also means the payload has the 8 bytes subtracted on the next line.
  if (!r.ok() || u64(n) * 12 > r.remaining()) return bad(invalidDataRef, "data reference count");
  // The entries are atoms themselves, starting behind the version, flags and count.
  MOVIES_ATOM_READER entries(a.payload + 8, a.payloadSize - 8, kMOVIES_ATOM_MAX_DEPTH - 1);
  for (u32 i = 0; i < n; ++i) {
    MOVIES_ATOM e;
    if (!entries.next(&e) || e.payloadSize < 4) return bad(invalidDataRef, "data reference entry");
    MOVIES_DATAREF ref;
    ref.type = e.type;
    ref.flags = bytes::get_u32_be(e.payload) & 0xFFFFFF;
    // What follows the flags is the reference's own data, kept as bytes. A self-reference usually
    // has none, which gives an empty vector.
    ref.data.assign(e.payload + 4, e.payload + e.payloadSize);
    md->dataRefs.push_back(std::move(ref));
    if (md->dataRefs.size() > 0x7FFF) return bad(invalidDataRef, "too many data references");
  }
  return noErr;
}

// Data references; self-references of a movie written elsewhere name its own file.
OSErr write_dref(MOVIES_ATOM_WRITER &w, const MOVIE_REC *m, const MEDIA_REC *md, const std::string &target) {
  // Both paths pass through the same function so that they are compared in one form. An empty
  // target gives an empty dest, which differs from a known home.
  std::string home = m->home.empty() ? "" : MOVIES_REAL_PATH(m->home, false);
  std::string dest = target.empty() ? "" : MOVIES_REAL_PATH(target, false);
  std::size_t at = w.begin_full(FOURCC("dref"), 0, 0);
  w.u32_be(u32(md->dataRefs.size()));
  for (const MOVIES_DATAREF &r : md->dataRefs) {
    std::size_t e = 0;
    // A self-reference means the file the movie is in, so it goes wrong once the movie is written
    // to another one. A movie from a.mov written to b.mov gets an alias to a.mov here, with flags
    // 0. The same happens when no target is named but the home is known.
    if ((r.flags & dataRefSelfReference) && !home.empty() && home != dest) {
      AliasHandle alias = nullptr;
      MOVIES_NEW_ALIAS(home.c_str(), &alias);
      if (!alias) return MOVIES_FAIL(dataNoDataRef, "cannot name the movie's own file " + home);
      e = w.begin_full(AliasDataHandlerSubType, 0, 0);
      const auto stored = MOVIES_ALIAS_FOR_MOVIE(*alias, std::size_t(GetHandleSize(alias)), dest);
      w.bytes(stored.data(), stored.size());
      // The alias handle belongs to this function and is released after its bytes have gone into
      // the writer.
      DisposeHandle(alias);
    } else {
      e = w.begin_full(r.type, 0, r.flags & 0xFFFFFF);
      // An alias that is not a self-reference is prepared again for the new file's location; other
      // types keep their data as read.
      const bool alias = r.type == AliasDataHandlerSubType && !dest.empty();
      const auto stored = alias ? MOVIES_ALIAS_FOR_MOVIE(r.data.data(), r.data.size(), dest) : r.data;
      // For a self-reference the flag says everything, so the entry ends after its header.
      if (!(r.flags & dataRefSelfReference)) w.bytes(stored.data(), stored.size());
    }
    w.end(e);
  }
  w.end(at);
  return noErr;
}

OSErr parse_dinf(const MOVIES_ATOM_READER &parent, const MOVIES_ATOM &a, MEDIA_REC *md) {
  MOVIES_ATOM_READER d = parent.child(a);
  MOVIES_ATOM dref;
  // The first table found counts. Parsing a second one would append to the list and so change what
  // the description indexes refer to.
  if (MOVIES_ATOM_FIND(d, FOURCC("dref"), &dref) && md->dataRefs.empty())
    if (OSErr err = parse_dref(dref, md)) return err;
  if (d.error()) return bad(invalidDataRef, "data information");
  return noErr;
}

// ---- sample table --------------------------------------------------------------------------

OSErr parse_stsd(const MOVIES_ATOM &a, MEDIA_REC *md) {
  bytes::Reader r(a.payload, std::size_t(a.payloadSize));
  Full f;
  if (!full_header(r, &f)) return bad(invalidSampleDescription, "sample descriptions");
  u32 n = r.u32_be();
  // An entry has at least size, format, six more bytes and the data reference index, 16 bytes
  // together. parse_stbl relies on that minimum when it reads the index at offset 14.
  if (!r.ok() || u64(n) * 16 > r.remaining()) return bad(invalidSampleDescription, "sample description count");
  u64 pos = 8;
  for (u32 i = 0; i < n; ++i) {
    // pos stays within the payload because each size is checked before it is added, so this
    // subtraction cannot wrap.
    if (a.payloadSize - pos < 16) return bad(invalidSampleDescription, "sample description entry");
    u32 size = bytes::get_u32_be(a.payload + pos);
    if (size < 16 || size > a.payloadSize - pos) return bad(invalidSampleDescription, "sample description size");
    md->descs.emplace_back(a.payload + pos, a.payload + pos + size);
    // Runs hold the description index in 16 bits, so a longer list could not be addressed.
    if (md->descs.size() > 0xFFFF) return bad(invalidSampleDescription, "too many sample descriptions");
    pos += size;
  }
  return noErr;
}

// Descriptions are kept in stored form and start with their own size, so they can be written one
// after another without wrapping.
void write_stsd(MOVIES_ATOM_WRITER &w, const MEDIA_REC *md) {
  std::size_t at = w.begin_full(FOURCC("stsd"), 0, 0);
  w.u32_be(u32(md->descs.size()));
  for (const std::vector<u8> &d : md->descs) w.bytes(d.data(), d.size());
  w.end(at);
}

// Gathers the atoms of a sample table in whatever order they come, to be read once all are known.
// co64 tells whether the entries in stco are 8 or 4 bytes wide.
struct Tables {
  MOVIES_ATOM stts{}, stsc{}, stsz{}, stco{}, stss{};
  bool hasStts = false, hasStsc = false, hasStsz = false, hasStco = false, hasStss = false, co64 = false;
};

// The entries of the tables of a sample table, each checked against the bytes that hold it.
struct TableEntries {
  u32 constSize = 0, total = 0;  // stsz: one size for all, or a table of total sizes
  // Null when constSize holds for every sample; build_runs tests this pointer to choose. The table
  // pointers refer to the atom's bytes directly, so those must outlive this record.
  const u8 *sizes = nullptr;
  u32 chunks = 0;                // stco or co64
  const u8 *offsets = nullptr;
  u32 scn = 0;                   // stsc
  const u8 *stsc = nullptr;
  u32 tsn = 0;                   // stts
  const u8 *stts = nullptr;
  u32 ssn = 0;                   // stss, when present
  const u8 *stss = nullptr;
};

// The n entries of `each` bytes that follow a table's full header and count; false when the
// table is too short for its count.
bool table_entries(const MOVIES_ATOM &a, u64 each, u32 *n, const u8 **entries) {
  bytes::Reader r(a.payload, std::size_t(a.payloadSize));
  r.skip(4);
  *n = r.u32_be();
  // The product is taken in 64 bits and compared with what is left, so a false count fails before
  // any entry is touched.
  if (!r.ok() || u64(*n) * each > r.remaining()) return false;
  *entries = r.take(std::size_t(*n) * std::size_t(each));
  return true;
}

// The sample sizes.
OSErr read_stsz(const MOVIES_ATOM &a, TableEntries *e) {
  bytes::Reader sz(a.payload, std::size_t(a.payloadSize));
  sz.skip(4);
  e->constSize = sz.u32_be();
  e->total = sz.u32_be();
  if (!sz.ok()) return bad(invalidSampleTable, "sample sizes");
  // Keeps sample counts within a signed 32-bit number.
  if (e->total > 0x7FFFFFFFu) return bad(invalidSampleTable, "too many samples");
  // A size of 0 announces a table with one size per sample. Any other value means no table
  // follows, so the total is not backed by bytes at this point.
  if (e->constSize == 0) {
    if (u64(e->total) * 4 > sz.remaining()) return bad(invalidSampleTable, "sample size count");
    e->sizes = sz.take(std::size_t(e->total) * 4);
  }
  return noErr;
}

// The chunk, sample-to-chunk, duration and sync tables.
OSErr read_tables(const Tables &t, TableEntries *e) {
  if (!table_entries(t.stco, t.co64 ? 8 : 4, &e->chunks, &e->offsets))
    return bad(invalidSampleTable, "chunk offset count");
  // An empty table is refused because build_runs reads the first entry without a further test.
  if (!table_entries(t.stsc, 12, &e->scn, &e->stsc) || e->scn == 0)
    return bad(invalidSampleTable, "sample-to-chunk count");
  if (!table_entries(t.stts, 8, &e->tsn, &e->stts)) return bad(invalidSampleTable, "time-to-sample count");
  // Sync samples are optional. Without the atom the pointer stays null, which build_runs takes to
  // mean that every sample is a sync sample.
  if (t.hasStss && !table_entries(t.stss, 4, &e->ssn, &e->stss)) return bad(invalidSampleTable, "sync sample count");
  return noErr;
}

// Builds the runs from the sample table.
OSErr build_runs(const Tables &t, MEDIA_REC *md) {
  // Walks the chunks in order, keeping a position in the chunk, duration and sync tables, and cuts
  // each chunk into stretches that are alike in all respects. The stretches go to md->samples.
  // Needs md->descs filled, since description indexes are checked against it.
  if (!t.hasStsz && !t.hasStco) return noErr;  // no samples
  if (!t.hasStsz || !t.hasStco || !t.hasStsc || !t.hasStts) return bad(invalidSampleTable, "sample table incomplete");
  TableEntries e;
  if (OSErr err = read_stsz(t.stsz, &e)) return err;
  // Leaves before the other tables are read, so a media without samples may have them empty.
  if (e.total == 0) return noErr;
  if (OSErr err = read_tables(t, &e)) return err;
  const u32 total = e.total, constSize = e.constSize, chunks = e.chunks, scn = e.scn, tsn = e.tsn, ssn = e.ssn;
  const u8 *sizes = e.sizes, *offsets = e.offsets, *stsc = e.stsc, *stts = e.stts, *stss = e.stss;

  // The first entry has to cover the first chunk; otherwise the chunks ahead of it would have no
  // description or sample count.
  if (bytes::get_u32_be(stsc) != 1) return bad(invalidSampleTable, "sample-to-chunk must start at chunk 1");
  u32 sci = 0;           // current stsc entry
  u32 tti = 0;           // current stts entry
  // Samples left in the current duration entry. Without entries it is 0, and the first sample then
  // ends in the error for missing durations.
  u64 ttLeft = tsn ? bytes::get_u32_be(stts) : 0;
  u32 ssi = 0;           // next sync entry
  u64 sample = 0;        // 0-based
  // Ends when all samples are placed, so surplus chunk offsets are ignored.
  for (u32 c = 0; c < chunks && sample < total; ++c) {
    // An entry holds until the chunk where the next one starts. Entries count chunks from 1 and c
    // from 0: with entries starting at 1 and 3, c = 2 is chunk 3 and moves on to the second.
    while (sci + 1 < scn && u64(c) + 1 >= bytes::get_u32_be(stsc + (sci + 1) * 12)) {
      // First chunks must rise strictly, as an entry with an equal or lower number would cover no
      // chunk.
      if (bytes::get_u32_be(stsc + (sci + 1) * 12) <= bytes::get_u32_be(stsc + sci * 12))
        return bad(invalidSampleTable, "sample-to-chunk not increasing");
      ++sci;
    }
    u32 perChunk = bytes::get_u32_be(stsc + sci * 12 + 4);
    u32 descIndex = bytes::get_u32_be(stsc + sci * 12 + 8);
    if (perChunk == 0) return bad(invalidSampleTable, "empty chunk");
    // Indexes in the file count from 1, so 0 is as invalid as one past the list.
    if (descIndex == 0 || descIndex > md->descs.size()) return bad(invalidSampleDescIndex, "sample description index");
    u64 offset = t.co64 ? bytes::get_u64_be(offsets + u64(c) * 8) : bytes::get_u32_be(offsets + u64(c) * 4);
    // The last chunk may hold fewer samples than its entry says: with 10 samples and 4 per chunk,
    // the third chunk takes 2.
    u64 inChunk = std::min<u64>(perChunk, total - sample);
    u32 chunkHint = u32(inChunk);
    while (inChunk > 0) {
      // The longest stretch with one size, one duration and one sync state.
      while (ttLeft == 0) {
        // Entries with a count of 0 are stepped over. Running off the end means the durations
        // cover fewer samples than the size table claims.
        if (++tti >= tsn) return bad(invalidSampleTable, "fewer durations than samples");
        ttLeft = bytes::get_u32_be(stts + u64(tti) * 8);
      }
      u32 dur = bytes::get_u32_be(stts + u64(tti) * 8 + 4);
      // n starts as the most that chunk and duration allow; sizes and sync state can only shorten
      // it from here, and it stays at least 1, so the loop advances.
      u64 n = std::min<u64>(inChunk, ttLeft);
      u32 size = constSize;
      if (sizes) {
        size = bytes::get_u32_be(sizes + sample * 4);
        u64 k = 1;
        while (k < n && bytes::get_u32_be(sizes + (sample + k) * 4) == size) ++k;
        // Stops at the first different size. Sizes of 100, 100, 80 give a stretch of two, and the
        // third sample starts the next one.
        n = k;
      }
      u16 flags = 0;
      if (stss) {
        while (ssi < ssn && bytes::get_u32_be(stss + u64(ssi) * 4) < sample + 1) ++ssi;
        // The sync table counts samples from 1, hence sample + 1. Its position moves forward only,
        // together with the samples.
        bool sync = ssi < ssn && bytes::get_u32_be(stss + u64(ssi) * 4) == sample + 1;
        if (sync) {
          // A sync sample stands alone, because whether the one after it is also a sync sample is
          // decided on the next pass.
          n = 1;
        } else {
          flags = mediaSampleNotSync;
          // A stretch of other samples stops just before the next sync sample: at sample number 4
          // with the next sync at 10, at most 6 samples go together. After the last sync entry
          // there is no such limit.
          if (ssi < ssn) n = std::min<u64>(n, bytes::get_u32_be(stss + u64(ssi) * 4) - (sample + 1));
        }
      }
      // Tested by subtraction, since the sum itself could wrap. The product fits, as both factors
      // are below 2^32.
      if (offset > UINT64_MAX - n * u64(size)) return bad(invalidSampleTable, "sample data beyond 64 bits");
      bool whole = n == inChunk && n == chunkHint;
      if (!md->samples.append(offset, size, u32(n), dur, u16(descIndex), flags, whole ? chunkHint : u32(n), 0))
        return bad(invalidSampleTable, "too many samples");
      // The samples of a chunk lie back to back, so the next stretch starts where this one's data
      // ends.
      offset += n * u64(size);
      sample += n;
      inChunk -= n;
      ttLeft -= n;
    }
  }
  // The chunks ran out before the samples that the size table promised.
  if (sample < total) return bad(invalidSampleTable, "fewer chunks than samples");
  return noErr;
}

// Chunks of a run: all but the last are full.
u64 chunks_of(const MOVIES_RUN &r) { return bytes::ceil_div(u64(r.count), u64(r.chunk)); }

// Durations: one entry for each stretch of samples of one duration.
void write_stts(MOVIES_ATOM_WRITER &w, const MOVIES_SAMPLES &s) {
  std::size_t at = w.begin_full(FOURCC("stts"), 0, 0);
  // The number of entries is not known until the runs have been joined, so a 0 holds its place and
  // is patched at the end.
  std::size_t countAt = w.size();
  w.u32_be(0);
  u32 entries = 0;
  u64 runCount = 0;
  u32 runDur = 0;
  for (const MOVIES_RUN &r : s.runs) {
    // Neighbouring runs of equal duration are joined while their sum fits the 32-bit count. Runs
    // of 10 and 5 samples lasting 100, then 3 lasting 200, give the entries (15, 100) and (3,
    // 200).
    if (runCount && r.duration == runDur && runCount + r.count <= 0xFFFFFFFFu) {
      runCount += r.count;
      continue;
    }
    if (runCount) {
      w.u32_be(u32(runCount));
      w.u32_be(runDur);
      ++entries;
    }
    runCount = r.count;
    runDur = r.duration;
  }
  // The stretch still open when the loop ends has not been written yet.
  if (runCount) {
    w.u32_be(u32(runCount));
    w.u32_be(runDur);
    ++entries;
  }
  w.patch_u32_be(countAt, entries);
  w.end(at);
}

// Sync samples, when some are not.
void write_stss(MOVIES_ATOM_WRITER &w, const MOVIES_SAMPLES &s) {
  bool allSync = true;
  for (const MOVIES_RUN &r : s.runs) allSync = allSync && !(r.flags & mediaSampleNotSync);
  // Leaving the atom out says that all samples are sync samples. Media without a single one
  // therefore gets a table with no entries.
  if (allSync) return;
  std::size_t at = w.begin_full(FOURCC("stss"), 0, 0);
  std::size_t countAt = w.size();
  w.u32_be(0);
  u32 n = 0;
  for (const MOVIES_RUN &r : s.runs) {
    if (r.flags & mediaSampleNotSync) continue;
    // A run carries one flag for all its samples, so all their numbers are listed, counted from 1.
    for (u32 k = 0; k < r.count; ++k, ++n) w.u32_be(u32(r.firstSample + k + 1));
  }
  w.patch_u32_be(countAt, n);
  w.end(at);
}

// Chunks: one per run chunk, grouped in the sample-to-chunk table.
void write_stsc(MOVIES_ATOM_WRITER &w, const MOVIES_SAMPLES &s) {
  std::size_t at = w.begin_full(FOURCC("stsc"), 0, 0);
  std::size_t countAt = w.size();
  w.u32_be(0);
  u32 entries = 0;
  u32 prevPer = 0, prevDesc = 0;
  u64 chunkNo = 1;
  // Writes an entry only when samples per chunk or description differ from the entry before, since
  // an entry holds until the next. The starting 0 differs from any real count, so the first call
  // writes.
  auto emit = [&](u64 chunk, u32 per, u32 desc) {
    if (per == prevPer && desc == prevDesc) return;
    w.u32_be(u32(chunk));
    w.u32_be(per);
    w.u32_be(desc);
    ++entries;
    prevPer = per;
    prevDesc = desc;
  };
  for (const MOVIES_RUN &r : s.runs) {
    u64 n = chunks_of(r);
    // A run shorter than its chunk length has a single chunk holding just its own samples.
    emit(chunkNo, u32(std::min<u64>(r.chunk, r.count)), r.desc);
    // The last chunk takes the rest: 10 samples at 4 per chunk make 3 chunks, with an entry of 4
    // for the first and one of 2 for the third. When the run divides evenly the rest is a full
    // chunk and nothing is written.
    if (n > 1) emit(chunkNo + n - 1, u32(r.count - (n - 1) * r.chunk), r.desc);
    chunkNo += n;
  }
  w.patch_u32_be(countAt, entries);
  w.end(at);
}

// Sizes: one for all samples when they share it.
void write_stsz(MOVIES_ATOM_WRITER &w, const MOVIES_SAMPLES &s) {
  bool same = true;
  // Looks at runs rather than samples, as a run has one size throughout.
  for (const MOVIES_RUN &r : s.runs) same = same && r.size == s.runs.front().size;
  std::size_t at = w.begin_full(FOURCC("stsz"), 0, 0);
  if (same) {
    w.u32_be(s.runs.empty() ? 0 : s.runs.front().size);
    w.u32_be(u32(s.count));
  } else {
    // 0 in the size field tells a reader that the sizes follow one by one.
    w.u32_be(0);
    w.u32_be(u32(s.count));
    for (const MOVIES_RUN &r : s.runs)
      for (u32 k = 0; k < r.count; ++k) w.u32_be(r.size);
  }
  w.end(at);
}

// Chunk offsets, 64-bit ('co64') when one does not fit 32 bits.
void write_stco(MOVIES_ATOM_WRITER &w, const MOVIES_SAMPLES &s) {
  u64 chunkCount = 0;
  bool need64 = false;
  for (const MOVIES_RUN &r : s.runs) {
    u64 n = chunks_of(r);
    chunkCount += n;
    // Within a run the last chunk has the highest offset, so testing that one is enough. From
    // 0xFFFFF000 with a stride of 0x1000, the second chunk lies at 0x100000000 and turns the whole
    // table into 64-bit offsets.
    need64 = need64 || !fits32(r.offset + (n - 1) * r.stride);
  }
  std::size_t at = w.begin_full(need64 ? FOURCC("co64") : FOURCC("stco"), 0, 0);
  w.u32_be(u32(chunkCount));
  for (const MOVIES_RUN &r : s.runs) {
    u64 n = chunks_of(r);
    for (u64 k = 0; k < n; ++k) {
      // Chunks of a run are evenly spaced, so their offsets are computed from the stride instead
      // of being stored.
      u64 off = r.offset + k * r.stride;
      if (need64)
        w.u64_be(off);
      else
        w.u32_be(u32(off));
    }
  }
  w.end(at);
}

// All tables come from the same runs. write_stsc and write_stco both count chunks through
// chunks_of, and must go on doing so, or the chunk numbers would no longer match the offsets.
void write_stbl(MOVIES_ATOM_WRITER &w, const MEDIA_REC *md) {
  std::size_t stbl = w.begin(FOURCC("stbl"));
  write_stsd(w, md);
  write_stts(w, md->samples);
  write_stss(w, md->samples);
  write_stsc(w, md->samples);
  write_stsz(w, md->samples);
  write_stco(w, md->samples);
  w.end(stbl);
}

OSErr parse_stbl(const MOVIES_ATOM_READER &parent, const MOVIES_ATOM &a, MEDIA_REC *md) {
  MOVIES_ATOM_READER r = parent.child(a);
  MOVIES_ATOM c;
  Tables t;
  bool hasStsd = false;
  while (r.next(&c)) {
    switch (c.type) {
      case FOURCC("stsd"):
        // The first description list counts, since parse_stsd appends. Of the other tables a later
        // one replaces an earlier one.
        if (hasStsd) break;
        hasStsd = true;
        if (OSErr err = parse_stsd(c, md)) return err;
        break;
      case FOURCC("stts"): t.stts = c; t.hasStts = true; break;
      case FOURCC("stsc"): t.stsc = c; t.hasStsc = true; break;
      case FOURCC("stsz"): t.stsz = c; t.hasStsz = true; break;
      // Both offset forms share one place, so the width flag has to be set with the atom each
      // time.
      case FOURCC("stco"): t.stco = c; t.hasStco = true; t.co64 = false; break;
      case FOURCC("co64"): t.stco = c; t.hasStco = true; t.co64 = true; break;
      case FOURCC("stss"): t.stss = c; t.hasStss = true; break;
      // Refused outright: passed over like an unknown atom, it would leave the samples without
      // sizes.
      case FOURCC("stz2"): return bad(featureUnsupported, "compact sample sizes");
      default: break;
    }
  }
  if (r.error()) return bad(invalidSampleTable, "sample table atoms");
  // Covers atoms that build_runs may return without reading. A null payload means the table was
  // not there.
  for (const auto *x : {&t.stts, &t.stsc, &t.stsz, &t.stco, &t.stss})
    if (x->payload && x->payloadSize < 8) return bad(invalidSampleTable, "table too short");
  // Waits until all atoms have been seen, because the tables may come before the descriptions they
  // refer to.
  if (OSErr err = build_runs(t, md)) return err;
  // Each description must name one of the data references.
  if (md->dataRefs.empty()) {
    // Media without data references is taken to have its samples in the movie's own file, so index
    // 1 has something to name.
    MOVIES_DATAREF self;
    self.flags = dataRefSelfReference;
    md->dataRefs.push_back(self);
  }
  for (std::vector<u8> &d : md->descs) {
    u16 ref = bytes::get_u16_be(d.data() + kMOVIES_DESC_DATAREF_INDEX_AT);
    // An index of 0 is read as the first reference. It is corrected in the stored bytes as well,
    // so the description is later written with 1.
    if (ref == 0) bytes::put_u16_be(d.data() + kMOVIES_DESC_DATAREF_INDEX_AT, ref = 1);
    if (ref > md->dataRefs.size()) return bad(badDataRefIndex, "description names a missing data reference");
  }
  return noErr;
}

// ---- containers ----------------------------------------------------------------------------

OSErr parse_minf(const MOVIES_ATOM_READER &parent, const MOVIES_ATOM &a, MEDIA_REC *md) {
  MOVIES_ATOM_READER r = parent.child(a);
  MOVIES_ATOM c;
  bool stbl = false;
  while (r.next(&c)) {
    switch (c.type) {
      case FOURCC("vmhd"): parse_vmhd(c, &md->handler); break;
      case FOURCC("smhd"): parse_smhd(c, &md->handler); break;
      case FOURCC("gmhd"): parse_gmhd(r, c, &md->handler); break;
      case FOURCC("dinf"):
        if (OSErr err = parse_dinf(r, c, md)) return err;
        break;
      case FOURCC("stbl"):
        if (stbl) break;
        stbl = true;
        // The data references may follow the sample table; the check of indexes waits.
        break;
      default: break;
    }
  }
  if (r.error()) return bad(invalidMedia, "media information atoms");
  // The sample table is found again in a second pass, now that any 'dinf' has filled the data
  // references. The find gives the first 'stbl'.
  if (stbl) {
    MOVIES_ATOM s;
    if (MOVIES_ATOM_FIND(parent.child(a), FOURCC("stbl"), &s))
      if (OSErr err = parse_stbl(parent.child(a), s, md)) return err;
  }
  return noErr;
}

// The media type picks one of three headers, and the base header serves all other types. On an
// error atoms are left open in the writer, which MOVIES_BUILD_MOOV then abandons.
OSErr write_minf(MOVIES_ATOM_WRITER &w, const MOVIE_REC *m, const MEDIA_REC *md, const std::string &target) {
  std::size_t minf = w.begin(FOURCC("minf"));
  if (md->type == VideoMediaType) write_vmhd(w, md->handler);
  else if (md->type == SoundMediaType) write_smhd(w, md->handler);
  else write_gmhd(w, md);
  // \x18 is the count byte for the 24 characters of the name. The literal is split there because a
  // hex escape would otherwise take the A of Apple as another digit.
  write_hdlr(w, FOURCC("dhlr"), AliasDataHandlerSubType, reinterpret_cast<const u8 *>("\x18" "Apple Alias Data Handler"));
  std::size_t dinf = w.begin(FOURCC("dinf"));
  if (OSErr err = write_dref(w, m, md, target)) return err;
  w.end(dinf);
  write_stbl(w, md);
  w.end(minf);
  return noErr;
}

// Builds the media apart from the track and attaches it as the last step, so an error leaves the
// track without media. The handler's pointer back to the media stays good, since moving the
// unique_ptr does not move the object.
OSErr parse_mdia(const MOVIES_ATOM_READER &parent, const MOVIES_ATOM &a, TRACK_REC *t) {
  auto md = std::make_unique<MEDIA_REC>();
  md->track = t;
  md->handler.media = md.get();
  MOVIES_ATOM_READER r = parent.child(a);
  MOVIES_ATOM c;
  bool mdhd = false, hdlr = false, minf = false;
  MOVIES_ATOM minfAtom{};
  while (r.next(&c)) {
    switch (c.type) {
      case FOURCC("mdhd"):
        if (OSErr err = parse_mdhd(c, md.get())) return err;
        mdhd = true;
        break;
      case FOURCC("hdlr"):
        if (hdlr) break;
        if (OSErr err = parse_hdlr(c, &md->type, md->handlerName)) return err;
        hdlr = true;
        break;
      case FOURCC("minf"):
        // Remembered rather than parsed, so that a missing header or handler is reported before
        // the sample table is worked through.
        if (!minf) minfAtom = c;
        minf = true;
        break;
      default: break;
    }
  }
  if (r.error()) return bad(invalidMedia, "media atoms");
  if (!mdhd || !hdlr) return bad(invalidMedia, "media without header or handler");
  if (minf)
    if (OSErr err = parse_minf(r, minfAtom, md.get())) return err;
  // parse_stbl adds the self-reference too; this covers media that has no sample table.
  if (md->dataRefs.empty()) {
    MOVIES_DATAREF self;
    self.flags = dataRefSelfReference;
    md->dataRefs.push_back(self);
  }
  t->media = std::move(md);
  return noErr;
}

// Closes 'mdia' only after write_minf has succeeded. The component type 'mhlr' marks this handler
// as the media's, while write_minf writes 'dhlr' for the data handler.
OSErr write_mdia(MOVIES_ATOM_WRITER &w, const MOVIE_REC *m, const MEDIA_REC *md, const std::string &target) {
  std::size_t mdia = w.begin(FOURCC("mdia"));
  write_mdhd(w, md);
  write_hdlr(w, FOURCC("mhlr"), md->type, md->handlerName);
  if (OSErr err = write_minf(w, m, md, target)) return err;
  w.end(mdia);
  return noErr;
}

// Reads the track's atoms in any order, then the media, then finishes the edits, which need both
// time scales. The movie takes ownership at the end, so until then an error frees the track on
// return. The movie's scale must already be known.
OSErr parse_trak(const MOVIES_ATOM_READER &parent, const MOVIES_ATOM &a, MOVIE_REC *m) {
  auto t = std::make_unique<TRACK_REC>();
  t->movie = m;
  SetIdentityMatrix(&t->matrix);
  MOVIES_ATOM_READER r = parent.child(a);
  MOVIES_ATOM c;
  bool tkhd = false, edts = false, mdia = false;
  MOVIES_ATOM mdiaAtom{};
  while (r.next(&c)) {
    switch (c.type) {
      case FOURCC("tkhd"):
        if (tkhd) break;
        if (OSErr err = parse_tkhd(c, t.get())) return err;
        tkhd = true;
        break;
      case FOURCC("edts"): {
        MOVIES_ATOM elst;
        // An 'edts' without an 'elst' does not count as an edit list, so a later one may still
        // supply it.
        if (!edts && MOVIES_ATOM_FIND(r.child(c), FOURCC("elst"), &elst)) {
          if (OSErr err = parse_elst(elst, &t->edits)) return err;
          edts = true;
        }
        break;
      }
      case FOURCC("load"): parse_load(c, t.get()); break;
      case FOURCC("udta"): parse_udta(r, c, &t->userData); break;
      case FOURCC("tref"): parse_tref(r, c, t.get()); break;
      case FOURCC("mdia"):
        // The first media atom is kept for after the loop, when the track header is known to be
        // present.
        if (!mdia) mdiaAtom = c;
        mdia = true;
        break;
      default: break;
    }
  }
  if (r.error()) return bad(invalidTrack, "track atoms");
  if (!tkhd) return bad(invalidTrack, "track without header");
  if (mdia)
    if (OSErr err = parse_mdia(r, mdiaAtom, t.get())) return err;
  // Edit durations are in the movie's scale and media times in the media's. Without media the
  // movie's scale stands in.
  TimeScale ms = t->media ? t->media->scale : m->scale;
  constexpr s64 kLIMIT = s64(1) << 52;
  if (edts) {
    // An empty edit uses no media time. For the others the media duration follows from the edit's
    // duration, its rate and the two scales.
    for (MOVIES_EDIT &e : t->edits)
      e.mediaDuration =
          e.mediaTime < 0 ? 0 : std::min(kLIMIT, MOVIES_EDIT_MEDIA_DURATION(e.duration, e.rate, m->scale, ms));
  } else if (t->media && t->media->samples.duration > 0) {
    // Without an edit list the track plays its whole media from the start.
    s64 md = t->media->samples.duration;
    // The edit's duration is in movie units and its media duration in media units: 3000 units at
    // 300 per second become 6000 in a movie with scale 600.
    t->edits.push_back({std::min(kLIMIT, MOVIES_RESCALE(md, ms, m->scale)), 0, md, kMOVIES_FIXED_ONE});
  }
  // Track ids must be unique and not 0.
  bool clash = t->id <= 0;
  for (const auto &o : m->tracks) clash = clash || o->id == t->id;
  // The assignment inside the test gives the track a free id, with 0 meaning that none was left.
  if (clash && !(t->id = MOVIES_NEXT_TRACK_ID(m))) return bad(invalidTrack, "no track ids left");
  m->tracks.push_back(std::move(t));
  // The track is already in the movie here, so on this error it goes when the caller disposes of
  // the movie.
  if (m->tracks.size() > 0x7FFF) return bad(invalidTrack, "too many tracks");
  return noErr;
}

// Tracks that are left out here are the ones write_tref drops references to; both go by whether
// the track has media.
OSErr write_trak(MOVIES_ATOM_WRITER &w, const MOVIE_REC *m, const TRACK_REC *t, const std::string &target) {
  if (!t->media) return noErr;  // a track without media cannot be read back
  std::size_t trak = w.begin(FOURCC("trak"));
  write_tkhd(w, t);
  write_elst(w, t->edits);
  write_tref(w, m, t);
  write_load(w, t);
  if (OSErr err = write_mdia(w, m, t->media.get(), target)) return err;
  write_udta(w, t->userData);
  w.end(trak);
  return noErr;
}

}  // namespace

// ---- entry points --------------------------------------------------------------------------

OSErr MOVIES_PARSE_MOOV(const u8 *payload, std::size_t size, const std::string &home, s16 flags, Movie *out) {
  // Creates a movie, fills it from the payload of a 'moov' atom, then tries to resolve its data
  // references. *out stays null until everything needed has been parsed, and on an error the
  // unfinished movie is disposed of here.
  if (!out) return MOVIES_FAIL(paramErr, "no movie out");
  *out = nullptr;
  Movie m = NewMovie(flags & newMovieActive);
  if (!m) return GetMoviesError();
  m->home = home;
  MOVIES_ATOM_READER r(payload, size, 1);
  MOVIES_ATOM a;
  bool mvhd = false;
  OSErr err = noErr;
  while (!err && r.next(&a)) {
    switch (a.type) {
      case FOURCC("mvhd"):
        if (!mvhd) err = parse_mvhd(a, m);
        mvhd = true;
        break;
      case FOURCC("trak"):
        if (!mvhd) {
          // Tracks are read against the movie's time scale.
          MOVIES_ATOM h;
          // A fresh reader looks ahead for the header without disturbing the loop's position.
          // Setting mvhd keeps the loop from parsing the header a second time when it gets there.
          if (MOVIES_ATOM_FIND(MOVIES_ATOM_READER(payload, size, 1), FOURCC("mvhd"), &h)) {
            err = parse_mvhd(h, m);
            mvhd = true;
          } else {
            err = bad(badPublicMovieAtom, "no movie header");
          }
          if (err) break;
        }
        err = parse_trak(r, a, m);
        break;
      case FOURCC("udta"): parse_udta(r, a, &m->userData); break;
      // The contents are packed inside this atom, so passing over it would leave a movie without
      // tracks.
      case FOURCC("cmov"): err = bad(featureUnsupported, "compressed movie atom"); break;
      default: break;
    }
  }
  if (!err && r.error()) err = bad(badPublicMovieAtom, "movie atoms");
  // Reached when there is neither a header nor a track, as a track before any header has already
  // failed above.
  if (!err && !mvhd) err = bad(badPublicMovieAtom, "no movie header");
  if (err) {
    DisposeMovie(m);
    return err;
  }
  m->nextTrackID = MOVIES_NEXT_TRACK_ID(m);  // a file's ids may leave none: 0

  // Resolve the media's references unless asked not to.
  std::string firstFailure;
  if (!(flags & newMovieDontResolveDataRefs)) {
    for (auto &t : m->tracks) {
      if (!t->media) continue;
      for (MOVIES_DATAREF &ref : t->media->dataRefs) {
        // An unresolved reference does not fail the movie. The text is saved at once, because
        // later calls may replace it, and just the first one is kept.
        if (MOVIES_DATAREF_RESOLVE(m, ref, false) != noErr && firstFailure.empty())
          firstFailure = MOVIES_GET_ERROR_TEXT();
      }
    }
  }
  *out = m;
  if (!firstFailure.empty()) {
    // The movie is delivered and noErr returned even so. The failure is recorded through
    // MOVIES_FAIL, whose return value is deliberately unused.
    MOVIES_FAIL(couldNotResolveDataRef, firstFailure);
  } else {
    MOVIES_OK();
  }
  return noErr;
}

// Builds the atom in memory and hands it over in one step, so *out is unchanged on failure. The
// target path matters only for the data references.
OSErr MOVIES_BUILD_MOOV(MOVIE_REC *m, const std::string &target, std::vector<u8> *out) {
  if (!m) return MOVIES_FAIL(invalidMovie, "no movie");
  if (!out) return MOVIES_FAIL(paramErr, "no output");
  MOVIES_ATOM_WRITER w;
  std::size_t moov = w.begin(FOURCC("moov"));
  write_mvhd(w, m);
  for (const auto &t : m->tracks)
    if (OSErr err = write_trak(w, m, t.get(), target)) return err;
  write_udta(w, m->userData);
  w.end(moov);
  // The writer remembers a failure, so the single test after the last atom covers the whole build.
  if (w.failed()) return MOVIES_FAIL(cantPutPublicMovieAtom, "movie atom too large");
  *out = w.take();
  MOVIES_OK();
  return noErr;
}

// A null path becomes an empty one, as std::string must not be built from a null pointer. An empty
// home means that self-references are kept as they are when the movie is written.
OSErr MOVIES_PARSE_MOVIE_ATOM(const u8 *payload, std::size_t size, const char *movie_file, s16 flags, Movie *m) {
  return MOVIES_PARSE_MOOV(payload, size, movie_file ? movie_file : "", flags, m);
}

OSErr MOVIES_BUILD_MOVIE_ATOM(Movie movie, const char *target_file, std::vector<u8> *out) {
  return MOVIES_BUILD_MOOV(movie, target_file ? target_file : "", out);
}

// Walks the top-level atoms and parses the first 'moov'. What follows it is not looked at, so
// damage further on does not matter.
OSErr MOVIES_PARSE_FILE_BYTES(const u8 *data, std::size_t size, const char *movie_file, s16 flags, Movie *m) {
  if (m) *m = nullptr;
  MOVIES_ATOM_READER r(data, size);
  MOVIES_ATOM a;
  while (r.next(&a)) {
    if (a.type == FOURCC("moov"))
      return MOVIES_PARSE_MOOV(a.payload, std::size_t(a.payloadSize), movie_file ? movie_file : "", flags, m);
  }
  // Separates a file whose atoms cannot be walked to the end from one that reads well but holds no
  // movie.
  if (r.error()) return MOVIES_FAIL(badPublicMovieAtom, "malformed movie file: atom sizes do not fit");
  return MOVIES_FAIL(noMovieFound, "no movie atom in the file");
}
