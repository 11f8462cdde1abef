#include "qt_movie.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "clock.h"
#include "def_dataformats.h"
#include "fs.h"
#include "fs_hash.h"
#include "pstr.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_fs_object.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "qx_timer.h"

namespace {

constexpr u32 kSLOW_SAVE_TICKS = 60;
constexpr u64 kPUT_MAX_SIZE = 100000000;

// The current time mode's time scale and frame duration (PAL: 25 and 1).
void current_timebase(s32 *scale, s32 *frameDuration) { _QT_TIME_MODE_BASE(SMPTE_GET_FORMAT(), scale, frameDuration); }

QT_MOVIE *new_record(u32 flags) {
  auto *m = mem_new_cleared<QT_MOVIE>();
  if (!m) return nullptr;
  m->openFlags = flags;
  m->stopPosition = SMPTE_FROM_WORD(kSMPTE_UNSET_WORD);
  m->requested.rate = 0;  // the first idle pass goes to the start at rate 0 and pauses
  return m;
}

// Movie storage for the data reference: the flags that replace a current file, then (as the
// platform sometimes refuses them) the no-resource-file flag alone.
OSErr create_storage(Handle ref, u32 extraFlags, DataHandler *dh, Movie *movie) {
  OSErr err = CreateMovieStorage(ref, AliasDataHandlerSubType, kQT_MOVIE_CREATOR, -1, kQT_STORAGE_FLAGS | extraFlags,
                                 dh, movie);
  if (err)
    err = CreateMovieStorage(ref, AliasDataHandlerSubType, kQT_MOVIE_CREATOR, -1, kQT_STORAGE_FLAGS_RETRY | extraFlags,
                             dh, movie);
  return err;
}

bool rect_empty(const Rect &r) { return r.right == r.left || r.bottom == r.top; }

// Every data reference of the movie that stayed unresolved because it names a file outside
// the places the movie may reach is logged with the movie's name.
void log_refused_references(Movie movie, const char *moviePath, ConstStringPtr movieName) {
  for (s32 t = 1; t <= GetMovieTrackCount(movie); ++t) {
    Media md = GetTrackMedia(GetMovieIndTrack(movie, t));
    s16 count = 0;
    if (!md || GetMediaDataRefCount(md, &count) != noErr) continue;
    for (s16 i = 1; i <= count; ++i) {
      Handle ref = nullptr;
      OSType type = 0;
      s32 attributes = 0;
      if (GetMediaDataRef(md, i, &ref, &type, &attributes) == noErr && type == AliasDataHandlerSubType &&
          (attributes & dataRefWasNotResolved))
        _QT_LOG_IF_REFUSED(ref, moviePath, movieName);
      DisposeHandle(ref);
    }
  }
}

bool sound_type(OSType t) { return t == SoundMediaType || t == MusicMediaType; }

void select_sound_tracks(QT_MOVIE *m) {
  for (s32 t = 1; t <= GetMovieTrackCount(m->movie); ++t) {
    Track track = GetMovieIndTrack(m->movie, t);
    Media md = GetTrackMedia(track);
    if (!md) continue;
    const OSType type = _QT_MEDIA_TYPE(md);
    SetTrackEnabled(track, sound_type(type));
    if (!sound_type(type)) continue;
    m->soundMedia = md;
    m->soundTrack = track;
    if (type == SoundMediaType) {
      m->soundHandler = GetMediaHandler(md);
      MediaSetSoundLevelMeteringEnabled(m->soundHandler, true);
    }
  }
  GoToBeginningOfMovie(m->movie);
  PrerollMovie(m->movie, 0, 0);
}

// Saves into the record's movie storage; false (and logged) when the storage refused.
bool save_in_storage(QT_MOVIE *m, bool incremental) {
  if (incremental && m->storedOnce) {
    OSErr err = DataHSetFileSize64(m->storage, s64(m->storedSize));
    if (!err) err = PutMovieIntoStorage(m->movie, m->storage, s64(m->storedSize), kPUT_MAX_SIZE);
    if (err) QX_CORE_ERROR(QXP("AddMovieToStorage Error"), err, nullptr);
    return err == noErr;
  }
  if (incremental) {
    s64 size = 0;
    DataHGetFileSize64(m->storage, &size);
    m->storedSize = u64(size);
  }
  OSErr err = UpdateMovieInStorage(m->movie, m->storage);
  if (err) QX_CORE_ERROR(QXP("UpdateMovieInStorage Error"), err, nullptr);
  if (incremental) m->storedOnce = 1;
  OSErr flushed = DataHFlushCache(m->storage);
  return err == noErr && flushed == noErr;
}

// "tmp" + unique id + record + movie (eight hex digits each) + ".mov", in the target's folder.
void temp_spec(const QT_MOVIE *m, FT_SPEC *out) {
  *out = m->file;
  Str255 hex;
  std::string name = "tmp";
  for (u32 v : {u32(GET_UID()), u32(reinterpret_cast<uintptr_t>(m)), u32(reinterpret_cast<uintptr_t>(m->movie))}) {
    HEX_LONG2STRING(v, hex);  // always eight digits
    name.append(reinterpret_cast<const char *>(hex + 1), hex[0]);
  }
  name += ".mov";
  out->name[0] = u8(name.size());
  std::memcpy(out->name + 1, name.data(), name.size());
}

// Writes the whole movie into the file spec names; false (logged, the file removed) when any
// step failed.
bool write_movie_file(QT_MOVIE *m, const FT_SPEC *spec, bool flat = false) {
  u32 type = 0;
  Handle ref = nullptr;
  if (!QT_QXSPEC2DATAREF(spec, &type, &ref)) return false;
  DataHandler dh = nullptr;
  OSErr err = create_storage(ref, createMovieFileDontCreateMovie, &dh, nullptr);
  DisposeHandle(ref);
  if (err) {
    QX_CORE_ERROR(QXP("[QT] CreateMovieStorage Error"), err, QXP("QT_MOVIE_SAVE"));
    if (QX_FS_OBJ_EXISTS(spec)) QX_FS_OBJ_DELETE(spec, 0);
    return false;
  }
  if (flat) {
    err = MOVIES_FLATTEN_INTO_STORAGE(m->movie, dh);
    if (err) QX_CORE_ERROR(QXP("[QT] Flatten Error"), err, spec->name);
  }
  if (!err) err = AddMovieToStorage(m->movie, dh);
  if (!err) err = DataHFlushCache(dh);
  OSErr closed = CloseComponent(dh);
  if (!err) err = closed;
  if (err) {
    QX_CORE_ERROR(QXP("[QT] AddMovieToStorage Error"), err, spec->name);
    QX_FS_OBJ_DELETE(spec, 0);
  }
  return err == noErr;
}

// Puts the written temporary file at the target: exchanged with an old file there (which is
// then deleted), or renamed when there is none (or must not be replaced: the rename then
// refuses a file there). On failure the target keeps its contents.
bool replace_target(const FT_SPEC *temp, const FT_SPEC *target, bool new_name) {
  FS_REF tempRef{}, targetRef{};
  if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(temp, &tempRef)) {
    QX_CORE_ERROR(QXP("[QT] _QX_FS_OBJ_MAC_FSPEC2FSREF Error"), -1, temp->name);
    return false;
  }
  OSErr err;
  if (new_name || !QX_FS_OBJ_EXISTS(target)) {
    err = FS_RENAME(&tempRef, target->name, nullptr);
    if (err) QX_CORE_ERROR(QXP("[QT] FSRenameUnicode Error"), err, QXP("QT_MOVIE_SAVE"));
  } else if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(target, &targetRef)) {
    QX_CORE_ERROR(QXP("[QT] _QX_FS_OBJ_MAC_FSPEC2FSREF Error"), -1, target->name);
    err = fnfErr;
  } else {
    FS_REF a{}, b{};
    err = FSExchangeObjectsCompat(&tempRef, &targetRef, &a, &b);
    if (err) QX_CORE_ERROR(QXP("[QT] FSExchangeObjectsCompat Error"), err, QXP("QT_MOVIE_SAVE"));
  }
  // After an exchange the temporary name holds the old contents; after a failure, the new.
  if (err || QX_FS_OBJ_EXISTS(temp)) QX_FS_OBJ_DELETE(temp, err ? 0u : u32(kQX_FS_OBJ_RETRY));
  return err == noErr;
}

// The movie's own file may hold its media: writing a new file and dropping the old contents
// would lose them, so the movie atom is updated in that file instead.
bool is_own_file(const QT_MOVIE *m) {
  std::string target;
  const std::string own = MOVIES_GET_MOVIE_FILE(m->movie);
  return !own.empty() && FT_SPEC_TO_UNIX_PATH(&m->file, target) && FS_SAME_ITEM(own.c_str(), target.c_str());
}

bool update_own_file(QT_MOVIE *m) {
  u32 type = 0;
  Handle ref = nullptr;
  if (!QT_QXSPEC2DATAREF(&m->file, &type, &ref)) return false;
  DataHandler dh = nullptr;
  OSErr err = OpenMovieStorage(ref, AliasDataHandlerSubType, kDataHCanRead | kDataHCanWrite, &dh);
  DisposeHandle(ref);
  if (err) {
    QX_CORE_ERROR(QXP("[QT] OpenMovieStorage Error"), err, m->file.name);
    return false;
  }
  err = UpdateMovieInStorage(m->movie, dh);
  if (!err) err = DataHFlushCache(dh);
  OSErr closed = CloseComponent(dh);
  if (!err) err = closed;
  if (err) QX_CORE_ERROR(QXP("UpdateMovieInStorage Error"), err, m->file.name);
  return err == noErr;
}

// Writes the movie into temp, read back and compared with what was written when asked; one
// that differs is removed.
bool write_verified(QT_MOVIE *m, const FT_SPEC *temp, bool flat) {
  m->saveDiffered = 0;
  m->savedHash = m->differsWritten = m->differsBack = 0;
  if (!(m->openFlags & kQT_MOVIE_VERIFY_SAVE)) return write_movie_file(m, temp, flat);
  std::string path;
  if (!FT_SPEC_TO_UNIX_PATH(temp, path)) return false;
  const std::string folder = FS_PATH_FOLDER(path);
  if (QX_FS_OBJ_EXISTS(temp)) QX_FS_OBJ_DELETE(temp, 0);
  FS_LEDGER_WATCH(folder.c_str());
  const bool written = write_movie_file(m, temp, flat);
  u64 wrote = 0, hash = 0, size = 0;
  const OSErr e = written ? FS_LEDGER_READ_BACK(path.c_str(), &wrote, &hash, &size) : OSErr(noErr);
  FS_LEDGER_UNWATCH(folder.c_str());
  if (!written) return false;
  if (e == noErr) {
    m->savedHash = hash;
    return true;
  }
  QX_FS_OBJ_DELETE(temp, 0);
  if (e != kFS_DIFFERS) {
    QX_CORE_ERROR(QXP("[QT] Read-Back Error"), e, m->file.name);
    return false;
  }
  m->saveDiffered = 1;
  m->differsWritten = wrote;
  m->differsBack = hash;
  return false;
}

bool save_as_file(QT_MOVIE *m, bool flat) {
  if (!flat && is_own_file(m)) return update_own_file(m);
  const u32 start = TickCount();
  FT_SPEC temp;
  temp_spec(m, &temp);
  bool ok = write_verified(m, &temp, flat);
  u32 ticks = TickCount() - start;
  if (ticks > kSLOW_SAVE_TICKS)
    QX_CORE_ERROR(QXP("AddMovieToStorage took x to complete (1/60 th)"), s32(ticks), m->file.name);
  return ok && replace_target(&temp, &m->file, m->openFlags & kQT_MOVIE_NEW_NAME);
}

}  // namespace

s16 _QT_MOVIE_NEW_MOVIE_FLAGS(u32 openFlags) {
  s16 f = newMovieDontAskUnresolvedDataRefs;
  if (!(openFlags & kQT_MOVIE_OPEN_INACTIVE)) f |= newMovieActive;
  if (!(openFlags & kQT_MOVIE_OPEN_RESOLVE)) f |= newMovieDontResolveDataRefs;
  return f;
}

QT_MOVIE *QT_MOVIE_NEW(const FT_SPEC *file, u32 flags) {
  if (!gQTVARS.started) return nullptr;
  QT_MOVIE *m = new_record(flags);
  if (!m) return nullptr;
  m->file = *file;
  if (flags & kQT_MOVIE_STORAGE) {
    u32 type = 0;
    Handle ref = nullptr;
    if (!QT_QXSPEC2DATAREF(file, &type, &ref)) {
      MEM_DISPOSE_PTR(&m);
      return nullptr;
    }
    OSErr err = create_storage(ref, 0, &m->storage, &m->movie);
    if (err || !m->movie) {
      QX_CORE_ERROR(QXP(err ? "[QT] CreateMovieStorage Error" : "[QT] CreateMovieStorage Movie is NULL"), err,
                    QXP("QT_MOVIE_NEW"));
      DisposeHandle(ref);
      _QT_MOVIE_CLOSE(m);
      MEM_DISPOSE_PTR(&m);
      return nullptr;
    }
    if (OSErr e = SetMovieDefaultDataRef(m->movie, ref, AliasDataHandlerSubType))
      QX_CORE_ERROR(QXP("[QT] SetMovieDefaultDataRef Error"), e, QXP("QT_MOVIE_NEW"));
    DisposeHandle(ref);
  } else {
    m->movie = NewMovie(0);
  }
  s32 scale, duration;
  current_timebase(&scale, &duration);
  SetMovieTimeScale(m->movie, scale);
  return m;
}

QT_MOVIE *QT_MOVIE_OPEN(const FT_SPEC *file, u32 flags) {
  if (!gQTVARS.started) return nullptr;
  if ((flags & kQT_MOVIE_OPEN_SOUND) && !gQTVARS.quickTime4) {
    QX_CORE_ERROR(QXP("QuickTime 4 or greater is not installed..."), 0, nullptr);
    return nullptr;
  }
  QT_MOVIE *m = new_record(flags);
  if (!m) return nullptr;
  if (!_QT_MOVIE_OPEN_FILE(m, file, flags)) {
    QX_CORE_ERROR(QXP("[QT] QT_MOVIE_OPEN Failed..."), GetMoviesError(), file ? file->name : nullptr);
    _QT_MOVIE_CLOSE(m);
    MEM_DISPOSE_PTR(&m);
    return nullptr;
  }
  m->file = *file;
  if (flags & kQT_MOVIE_OPEN_PROXIES) _QT_MOVIE_SELECT_TRACKS(m, true);
  _QT_MOVIE_GET_INFO(m);
  if (flags & kQT_MOVIE_OPEN_SOUND) select_sound_tracks(m);
  return m;
}

bool _QT_MOVIE_OPEN_FILE(QT_MOVIE *m, const FT_SPEC *file, u32 flags) {
  u64 size = 0;
  if (!file || !QX_FS_OBJ_GET_PROPERTY(file, kQX_FS_PROP_TOTAL_SIZE, &size) || size == 0) return false;
  u32 type = 0;
  Handle ref = nullptr;
  if (!QT_QXSPEC2DATAREF(file, &type, &ref)) return false;
  if (flags & kQT_MOVIE_STORAGE) {
    if (OSErr e = OpenMovieStorage(ref, AliasDataHandlerSubType, kDataHCanRead | kDataHCanWrite, &m->storage)) {
      DisposeHandle(ref);
      QX_CORE_ERROR(QXP("[QT] OpenMovieStorage Error"), e, file->name);
      return false;
    }
  }
  OSErr err = NewMovieFromDataRef(&m->movie, _QT_MOVIE_NEW_MOVIE_FLAGS(flags), nullptr, ref, AliasDataHandlerSubType);
  if (err) {
    QX_CORE_ERROR(QXP("[QT] NewMovieFromDataRef"), err, file->name);
    // The toolbox's reason (a WAV or DV file it could not import says what is wrong with it).
    Str255 why;
    pstr::set(why, "[QT] " + MOVIES_GET_ERROR_TEXT());
    QX_CORE_ERROR(why, err, file->name);
    if (m->storage) CloseComponent(m->storage);
    m->storage = nullptr;
    DisposeHandle(ref);
    return false;
  }
  const OSErr resolved = GetMoviesError();
  if (m->storage)
    if (OSErr e = SetMovieDefaultDataRef(m->movie, ref, AliasDataHandlerSubType))
      QX_CORE_ERROR(QXP("[QT] SetMovieDefaultDataRef Error"), e, QXP("QT_MOVIE_NEW"));
  DisposeHandle(ref);
  if (resolved == couldNotResolveDataRef) {
    QX_CORE_ERROR(QXP("[QT] Can't find all Datareferences of movie"), couldNotResolveDataRef, file->name);
    std::string path;
    FT_SPEC_TO_UNIX_PATH(file, path);
    log_refused_references(m->movie, path.c_str(), file->name);
  }
  if (flags & kQT_MOVIE_OPEN_LOAD_RAM) LoadMovieIntoRam(m->movie, 0, GetMovieDuration(m->movie), 0);
  if (flags & (kQT_MOVIE_OPEN_METERING | kQT_MOVIE_OPEN_VU_WINDOW)) _QT_MOVIE_LEVEL_METERING_ON(m);
  if (flags & kQT_MOVIE_OPEN_VU_WINDOW) _QT_MOVIE_OPEN_METER_WINDOW(m);
  s32 scale, duration;
  current_timebase(&scale, &duration);
  SetMovieTimeScale(m->movie, scale);
  return true;
}

bool _QT_MOVIE_GET_INFO(QT_MOVIE *m) {
  m->preferredRate = GetMoviePreferredRate(m->movie);
  if (rect_empty(m->movieBox)) GetMovieBox(m->movie, &m->movieBox);
  Rect &d = m->requested.rect;
  if (rect_empty(d)) {
    const s16 left = d.left, top = d.top;
    d = m->movieBox;
    d.left += left;
    d.right += left;
    d.top += top;
    d.bottom += top;
  }
  if (!m->timecodeHandler) {
    Track t = nullptr;
    if (_QT_MOVIE_TRACKID_2_INDEX(m, kQT_TRACK_ID_TIMECODE, &t, nullptr)) m->timecodeHandler = GetMediaHandler(GetTrackMedia(t));
  }
  return true;
}

bool QT_MOVIE_SET_NEW_FILE(QT_MOVIE *m, const FT_SPEC *file) {
  if (m) m->file = *file;
  return true;
}

bool QT_MOVIE_SAVE(QT_MOVIE *m) { return QT_MOVIE_SAVE_EXT(m, false); }

bool QT_MOVIE_SAVE_EXT(QT_MOVIE *m, u8 incremental) {
  if (!m || !m->movie) return true;
  if (m->storage) return save_in_storage(m, incremental != 0);
  return save_as_file(m, false);
}

bool QT_MOVIE_SAVE_FLAT(QT_MOVIE *m) {
  if (!m || !m->movie || m->storage) return false;
  // The flattened movie's media now lie in the temporary file that became the target: the
  // record is not saved or read again (its data would be looked for under that name).
  return save_as_file(m, true);
}

bool _QT_MOVIE_CLOSE(QT_MOVIE *m) {
  QT_MOVIE_SET_OUTPUT(m, nullptr, 0);
  for (u16 i = 0; i < m->meterCount; ++i) MediaSetSoundLevelMeteringEnabled(m->meters[i].handler, false);
  _QT_WINDOW_KILL(m->meterWindow);
  m->meterWindow = nullptr;
  MEM_DISPOSE_PTR(&m->meters);
  m->meterCount = 0;
  if (m->storage) CloseComponent(m->storage);
  m->storage = nullptr;
  if (m->movie) DisposeMovie(m->movie);
  m->movie = nullptr;
  return true;
}

bool QT_MOVIE_DISPOSE(QT_MOVIE **m) {
  if (!m || !*m) return true;
  _QT_MOVIE_CLOSE(*m);
  MEM_DISPOSE_PTR(m);
  return true;
}

s32 _QT_MOVIE_TC2MOVIETIME(Movie movie, u32 frames, const SMPTE_TIME *position) {
  if (position) frames = SMPTE_TIME2FRAMES(*position);
  s32 scale, duration;
  current_timebase(&scale, &duration);
  TimeRecord tr{.value = s64(frames) * duration, .scale = scale, .base = nullptr};
  ConvertTimeScale(&tr, GetMovieTimeScale(movie));
  return s32(u32(u64(tr.value)));
}
