// Movie storage: movie files created, opened, written and updated in place, and movies read
// from files.
//
// Layout written: 'ftyp' ('qt  '), then, once media data is added, a 'wide' atom and an
// 'mdat' atom holding the data (the 'wide' atom's bytes become the 64-bit size when the data
// passes 4 GB), then the 'moov' atom. Data added after a movie atom was written goes into a
// new 'mdat' atom at the end; a replaced movie atom that cannot be rewritten in place becomes
// a 'free' atom.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "bytes.h"
#include "fs.h"
#include "movies_atoms.h"
#include "movies_desc.h"
#include "movies_import.h"
#include "movies_internal.h"

// State of one open movie file, shared by the calls below through a DataHandler. Offsets count
// bytes from the start of the file. size is tracked here and not asked from the system again, so a
// write that can extend the file has to update it. While mdat is set, the media data runs from
// mdatAt + 16 to dataEnd; moovAt and moovSize mean something only while hasMoov is set.
struct DATA_HANDLER_REC {
  std::string path;  // real path
  int fd = -1;
  bool writable = false;
  u64 size = 0;
  bool mdat = false;  // an 'mdat' atom at the end takes appended data
  u64 mdatAt = 0;     // its 'wide' atom
  u64 dataEnd = 0;
  bool hasMoov = false;
  u64 moovAt = 0;
  u64 moovSize = 0;
};

namespace {

// Limits the buffer NewMovieFromDataRef allocates for a movie atom's payload, since that size
// comes from the file.
constexpr u64 kMAX_MOVIE_ATOM = 256ull << 20;
// Limits how many headers find_moov reads, so a file packed with tiny atoms cannot keep it walking
// for long.
constexpr int kMAX_TOP_ATOMS = 100000;

// Guards gOpen. It is not recursive: code that already holds it, as MOVIES_STORAGE_APPEND does,
// must not call the reg_ helpers.
std::mutex gRegistryLock;
std::vector<DATA_HANDLER_REC *> gOpen;

void reg_add(DATA_HANDLER_REC *dh) {
  std::lock_guard<std::mutex> g(gRegistryLock);
  gOpen.push_back(dh);
}

void reg_remove(DATA_HANDLER_REC *dh) {
  std::lock_guard<std::mutex> g(gRegistryLock);
  gOpen.erase(std::remove(gOpen.begin(), gOpen.end(), dh), gOpen.end());
}

// Compares addresses without reading the record, so the pointer passed in need not point at a live
// one.
bool reg_has(DATA_HANDLER_REC *dh) {
  std::lock_guard<std::mutex> g(gRegistryLock);
  return std::find(gOpen.begin(), gOpen.end(), dh) != gOpen.end();
}

// The file a caller's data reference names (not confined: it is the caller's own).
OSErr path_of(Handle dataRef, OSType type, bool for_write, std::string *path) {
  if (!dataRef) return MOVIES_FAIL(dataNoDataRef, "no data reference");
  if (type == AliasDataHandlerSubType) return MOVIES_RESOLVE_ALIAS(dataRef, nullptr, for_write, false, path, nullptr);
  if (type == URLDataHandlerSubType) {
    std::string p;
    std::vector<u8> data(*dataRef, *dataRef + GetHandleSize(dataRef));
    if (!MOVIES_URL_TO_PATH(data, "", &p)) return MOVIES_FAIL(cantFindHandler, "not a file URL");
    *path = MOVIES_REAL_PATH(p, !for_write);
    // An empty result from the path lookup counts as a missing file.
    if (path->empty()) return MOVIES_FAIL(fnfErr, "file not found: " + p);
    return noErr;
  }
  return MOVIES_FAIL(cantFindHandler, "no data handler for '" + bytes::fourcc_text(type) + "'");
}

// Seals the open 'mdat' atom's size.
OSErr seal(DATA_HANDLER_REC *dh) {
  if (!dh->mdat) return noErr;
  // The 'mdat' header starts 8 bytes after the 'wide' atom, and its size counts that header. With
  // mdatAt 20 and 100 bytes of data, dataEnd is 136 and the size is 108.
  u64 atomSize = dh->dataEnd - (dh->mdatAt + 8);
  u8 h[16];
  // Both forms fill the same 16 bytes, so the data stays at mdatAt + 16 and chunk offsets already
  // handed out remain right.
  if (atomSize <= 0xFFFFFFFFu) {
    bytes::put_u32_be(h, 8);
    bytes::put_u32_be(h + 4, FOURCC("wide"));
    bytes::put_u32_be(h + 8, u32(atomSize));
    bytes::put_u32_be(h + 12, FOURCC("mdat"));
  } else {
    // A 32-bit size of 1 says that the real size follows the type as 64 bits. The atom now begins
    // where 'wide' did, so its size is counted from mdatAt, 8 more than in the short form.
    bytes::put_u32_be(h, 1);
    bytes::put_u32_be(h + 4, FOURCC("mdat"));
    bytes::put_u64_be(h + 8, dh->dataEnd - dh->mdatAt);
  }
  return MOVIES_PWRITE(dh->fd, h, 16, dh->mdatAt);
}

// Common entry test for calls on a storage. The registry lookup comes before the writable test
// because that test reads the record, which is gone once the storage is closed.
OSErr check(DATA_HANDLER_REC *dh, bool write) {
  if (!dh || !reg_has(dh)) return MOVIES_FAIL(paramErr, "not an open movie storage");
  if (write && !dh->writable) return MOVIES_FAIL(dataNotOpenForWrite, "movie storage is open for reading only");
  return noErr;
}

// Only ever raises the size: rewriting bytes inside the file leaves it alone, and shrinking goes
// through truncate_to.
void note_size(DATA_HANDLER_REC *dh, u64 end) { dh->size = std::max(dh->size, end); }

OSErr write_at(DATA_HANDLER_REC *dh, const std::vector<u8> &bytes, u64 at) {
  if (OSErr err = MOVIES_PWRITE(dh->fd, bytes.data(), bytes.size(), at))
    return MOVIES_FAIL(err, "cannot write movie storage " + dh->path);
  note_size(dh, at + bytes.size());
  return noErr;
}

// Overwrites just the four type bytes at offset 4. The atom keeps its size, so a walk over the
// file's atoms still steps across it to the next one.
OSErr make_free(DATA_HANDLER_REC *dh, u64 at) {
  u8 t[4];
  bytes::put_u32_be(t, FOURCC("free"));
  if (OSErr err = MOVIES_PWRITE(dh->fd, t, 4, at + 4)) return MOVIES_FAIL(err, "cannot write movie storage " + dh->path);
  return noErr;
}

// Resizes the file and then drops whatever the record says about bytes that were cut off. A movie
// atom that no longer fits whole is forgotten, even if part of it remains.
OSErr truncate_to(DATA_HANDLER_REC *dh, u64 size) {
  if (::ftruncate(dh->fd, off_t(size)) != 0) return MOVIES_FAIL(FS_ERRNO_TO_OSERR(errno), "cannot resize " + dh->path);
  dh->size = size;
  if (dh->hasMoov && dh->moovAt + dh->moovSize > size) dh->hasMoov = false;
  if (dh->mdat && dh->dataEnd > size) {
    // A cut inside the 16 header bytes leaves no usable 'mdat': with mdatAt 20, any size under 36
    // does so. A cut further on just shortens the data, and the next append continues from there.
    if (dh->mdatAt + 16 > size)
      dh->mdat = false;
    else
      dh->dataEnd = size;
  }
  return noErr;
}

// Prepares a movie atom in memory for the three calls that store one; the caller chooses where it
// goes. The movie's modification time is set here, even if the later write fails.
OSErr build(Movie movie, DATA_HANDLER_REC *dh, std::vector<u8> *out) {
  if (!movie) return MOVIES_FAIL(invalidMovie, "no movie");
  // An imported movie's samples lie in the file it came from, so writing movie data into that same
  // file is refused.
  if (movie->imported && MOVIES_REAL_PATH(movie->home, true) == dh->path)
    return MOVIES_FAIL(featureUnsupported, "a movie is not written into the file it was imported from: " + dh->path);
  // Sealing has to come first: once a movie atom follows the media data, the next append opens a
  // new 'mdat' and mdatAt no longer points at this one.
  if (OSErr err = seal(dh)) return MOVIES_FAIL(err, "cannot write movie storage " + dh->path);
  movie->modified = MOVIES_NOW();
  return MOVIES_BUILD_MOOV(movie, dh->path, out);
}

// Where the first movie atom of a file lies; false when there is none.
bool find_moov(int fd, u64 fileSize, u64 *at, u64 *size, u32 *header) {
  // Steps from header to header without reading the atoms' contents. A read error or a malformed
  // header gives false, just like a file without a movie atom, so callers cannot tell these apart.
  u64 pos = 0;
  for (int i = 0; i < kMAX_TOP_ATOMS && fileSize - pos >= 8; ++i) {
    // 16 bytes cover a header with a 64-bit size; near the end of the file fewer may be left, but
    // the loop condition assures at least 8.
    u8 h[16];
    u64 n = std::min<u64>(16, fileSize - pos);
    if (MOVIES_PREAD(fd, h, n, pos) != noErr) return false;
    MOVIES_ATOM a;
    if (!MOVIES_ATOM_HEADER(h, n, fileSize - pos, &a)) return false;
    if (a.type == FOURCC("moov")) {
      *at = pos;
      *size = a.size;
      *header = a.header;
      return true;
    }
    pos += a.size;
  }
  return false;
}

void set_finder_info(const std::string &path, OSType creator) {
  FS_REF ref{};
  if (FS_REF_FROM_UNIX_PATH(path.c_str(), &ref) != noErr) return;
  FS_CAT_INFO info{};
  info.finderInfo.type = FOURCC("MooV");
  info.finderInfo.creator = creator;
  FS_SET_CAT_INFO(&ref, kFS_CAT_FINDER, &info);  // best effort: not every file system keeps it
}

}  // namespace

// ---- storage -------------------------------------------------------------------------------

OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, s16, u32 createMovieFileFlags,
                         DataHandler *outDataHandler, Movie *newmovie) {
  // The outputs are cleared before anything can fail, so an error never leaves old values in them.
  if (outDataHandler) *outDataHandler = nullptr;
  if (newmovie) *newmovie = nullptr;
  std::string path;
  if (OSErr err = path_of(dataRef, dataRefType, true, &path)) return err;
  int fd;
  // With the delete flag the old file is unlinked and a new one made; a file that was not there is
  // no error. O_EXCL makes the open fail if something has appeared at the path in between. Without
  // the flag, an existing file is kept and emptied.
  if (createMovieFileFlags & createMovieFileDeleteCurFile) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return MOVIES_FAIL(FS_ERRNO_TO_OSERR(errno), "cannot replace " + path);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } else {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
      // close may change errno, so the cause is saved first.
      int e = errno;
      ::close(fd);
      return MOVIES_FAIL(FS_ERRNO_TO_OSERR(e), "cannot empty " + path);
    }
  }
  if (fd < 0) return MOVIES_FAIL(FS_ERRNO_TO_OSERR(errno), "cannot create " + path);
  auto *dh = new DATA_HANDLER_REC;
  // The path is kept in resolved form because build and MOVIES_STORAGE_APPEND find a storage by
  // comparing path strings.
  dh->path = MOVIES_REAL_PATH(path, true);
  if (dh->path.empty()) dh->path = path;
  dh->fd = fd;
  dh->writable = true;
  // The file type atom of QuickTime movies.
  MOVIES_ATOM_WRITER w;
  // The atom takes 20 bytes: an 8-byte header and three 4-byte fields. The first 'wide' atom
  // therefore lands at 20 and the first media data at 36.
  std::size_t at = w.begin(FOURCC("ftyp"));
  w.u32_be(FOURCC("qt  "));
  w.u32_be(0x20050300);
  w.u32_be(FOURCC("qt  "));
  w.end(at);
  // The record is not registered yet, so a failure here closes and deletes it directly; after
  // reg_add that is the job of CloseMovieStorage.
  if (OSErr err = write_at(dh, w.data(), 0)) {
    ::close(fd);
    delete dh;
    return err;
  }
  set_finder_info(dh->path, creator);
  reg_add(dh);
  if (newmovie && !(createMovieFileFlags & createMovieFileDontCreateMovie)) {
    Movie m = NewMovie(newMovieActive);
    if (!m) {
      CloseMovieStorage(dh);
      return MOVIES_FAIL(memFullErr, "no memory for a movie");
    }
    // The new movie belongs to this file: its home is the storage's path and its default data
    // reference is a self reference.
    m->home = dh->path;
    m->hasDefault = true;
    m->defaultRef.type = AliasDataHandlerSubType;
    m->defaultRef.flags = dataRefSelfReference;
    *newmovie = m;
  }
  // A caller that wants no handler gets the storage closed at once. The movie, if one was made,
  // lives on and still names the file as its home.
  if (outDataHandler)
    *outDataHandler = dh;
  else
    CloseMovieStorage(dh);
  MOVIES_OK();
  return noErr;
}

OSErr OpenMovieStorage(Handle dataRef, OSType dataRefType, u32 flags, DataHandler *outDataHandler) {
  if (!outDataHandler) return MOVIES_FAIL(paramErr, "no storage out");
  *outDataHandler = nullptr;
  std::string path;
  if (OSErr err = path_of(dataRef, dataRefType, false, &path)) return err;
  // Without the write flag the file is opened for reading, and the calls that change a storage
  // then fail with dataNotOpenForWrite.
  bool write = (flags & kDataHCanWrite) != 0;
  int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return MOVIES_FAIL(FS_ERRNO_TO_OSERR(errno), "cannot open " + path);
  struct stat sb;
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return MOVIES_FAIL(notAFileErr, "not a file: " + path);
  }
  // mdat stays false for an opened file, so media data already in it is never extended: the first
  // append starts a new 'mdat' at the end.
  auto *dh = new DATA_HANDLER_REC;
  dh->path = path;
  dh->fd = fd;
  dh->writable = write;
  dh->size = u64(sb.st_size);
  u32 header = 0;
  // Remembering the present movie atom lets a later update replace it or turn it into a 'free'
  // atom. The header length is not needed here.
  dh->hasMoov = find_moov(fd, dh->size, &dh->moovAt, &dh->moovSize, &header);
  reg_add(dh);
  *outDataHandler = dh;
  MOVIES_OK();
  return noErr;
}

// Ends the storage and frees the record whether or not an error is returned, so the handler must
// not be used again after a failure either.
OSErr CloseMovieStorage(DataHandler dh) {
  if (!dh || !reg_has(dh)) return MOVIES_FAIL(paramErr, "not an open movie storage");
  // The last chance to write the real 'mdat' size; until it is sealed, a new header declares an
  // empty atom.
  OSErr err = dh->writable ? seal(dh) : OSErr(noErr);
  reg_remove(dh);
  // close stands first in the condition so that it runs even when sealing failed; the earlier
  // error is the one reported.
  if (::close(dh->fd) != 0 && !err) err = FS_ERRNO_TO_OSERR(errno);
  // Copied because the error message needs the path after the record is deleted.
  std::string path = dh->path;
  delete dh;
  if (err) return MOVIES_FAIL(err, "cannot finish movie storage " + path);
  MOVIES_OK();
  return noErr;
}

OSErr CloseComponent(DataHandler dh) { return CloseMovieStorage(dh); }

// Puts the movie atom at the end of the file, whatever the size of the old one.
// UpdateMovieInStorage is the call that tries to reuse the old place.
OSErr AddMovieToStorage(Movie movie, DataHandler dh) {
  if (OSErr err = check(dh, true)) return err;
  std::vector<u8> moov;
  if (OSErr err = build(movie, dh, &moov)) return err;
  u64 at = dh->size;
  if (OSErr err = write_at(dh, moov, at)) return err;
  // The old atom is retired only after the new one is written, so a failed write leaves it marked
  // as the movie. It must be retired, since find_moov takes the first 'moov' it meets.
  if (dh->hasMoov)
    if (OSErr err = make_free(dh, dh->moovAt)) return err;
  dh->hasMoov = true;
  dh->moovAt = at;
  dh->moovSize = moov.size();
  MOVIES_OK();
  return noErr;
}

// Replaces the movie atom, choosing among four cases: none yet, so append; last in the file, so
// rewrite and trim; followed by other atoms but roomy enough, so rewrite and pad; otherwise append
// and free the old one.
OSErr UpdateMovieInStorage(Movie movie, DataHandler dh) {
  if (OSErr err = check(dh, true)) return err;
  std::vector<u8> moov;
  if (OSErr err = build(movie, dh, &moov)) return err;
  u64 n = moov.size();
  if (!dh->hasMoov) {
    u64 at = dh->size;
    if (OSErr err = write_at(dh, moov, at)) return err;
    dh->hasMoov = true;
    dh->moovAt = at;
    dh->moovSize = n;
  } else if (dh->moovAt + dh->moovSize == dh->size) {
    // The last atom: rewrite it where it is.
    u64 at = dh->moovAt;
    if (OSErr err = write_at(dh, moov, at)) return err;
    // A longer atom has simply extended the file; a shorter one leaves old bytes behind that have
    // to be cut off.
    if (at + n < dh->size)
      if (OSErr err = truncate_to(dh, at + n)) return err;
    // Set again because truncate_to still saw the old size. With the atom at 136, old size 500 and
    // new size 400, the file is cut to 536, and since 136 + 500 lies beyond that, hasMoov was
    // cleared.
    dh->hasMoov = true;
    dh->moovAt = at;
    dh->moovSize = n;
  } else if (n == dh->moovSize || n + 8 <= dh->moovSize) {
    u64 at = dh->moovAt, old = dh->moovSize;
    if (OSErr err = write_at(dh, moov, at)) return err;
    if (n < old) {
      u8 f[8];
      bytes::put_u32_be(f, u32(old - n));
      bytes::put_u32_be(f + 4, FOURCC("free"));
      if (OSErr err = MOVIES_PWRITE(dh->fd, f, 8, at + n)) return MOVIES_FAIL(err, "cannot write " + dh->path);
    }
    dh->moovSize = n;
  } else {
    u64 at = dh->size, old = dh->moovAt;
    // As in AddMovieToStorage, the new atom is written before the old one is given up.
    if (OSErr err = write_at(dh, moov, at)) return err;
    if (OSErr err = make_free(dh, old)) return err;
    dh->moovAt = at;
    dh->moovSize = n;
  }
  MOVIES_OK();
  return noErr;
}

// Stores the movie atom at a place the caller picks. The caller answers for what lies there: the
// room is checked against maxSize, not against the file's other atoms.
OSErr PutMovieIntoStorage(Movie movie, DataHandler dh, s64 offset, u64 maxSize) {
  if (OSErr err = check(dh, true)) return err;
  if (offset < 0) return MOVIES_FAIL(paramErr, "negative offset");
  std::vector<u8> moov;
  if (OSErr err = build(movie, dh, &moov)) return err;
  // Tested before the atom is written, so one that is too large does not spill over its room.
  if (moov.size() > maxSize) return MOVIES_FAIL(maxSizeToGrowTooSmall, "movie atom larger than the room given");
  if (OSErr err = write_at(dh, moov, u64(offset))) return err;
  dh->hasMoov = true;
  dh->moovAt = u64(offset);
  dh->moovSize = moov.size();
  MOVIES_OK();
  return noErr;
}

// Gives the tracked size, which includes appended media data even before its 'mdat' is sealed.
OSErr DataHGetFileSize64(DataHandler dh, s64 *fileSize) {
  if (OSErr err = check(dh, false)) return err;
  if (fileSize) *fileSize = s64(dh->size);
  MOVIES_OK();
  return noErr;
}

OSErr DataHSetFileSize64(DataHandler dh, s64 fileSize) {
  if (OSErr err = check(dh, true)) return err;
  if (fileSize < 0) return MOVIES_FAIL(paramErr, "negative size");
  if (OSErr err = truncate_to(dh, u64(fileSize))) return err;
  MOVIES_OK();
  return noErr;
}

// Does nothing on a storage open for reading. Otherwise the 'mdat' size is written before the
// sync, so that the header on disk covers the data; later appends may still extend the same atom.
OSErr DataHFlushCache(DataHandler dh) {
  if (OSErr err = check(dh, false)) return err;
  if (dh->writable) {
    if (OSErr err = seal(dh)) return MOVIES_FAIL(err, "cannot write " + dh->path);
    if (::fdatasync(dh->fd) != 0) return MOVIES_FAIL(FS_ERRNO_TO_OSERR(errno), "cannot flush " + dh->path);
  }
  MOVIES_OK();
  return noErr;
}

// Gives an empty string for a handler that is not open, instead of an error.
std::string MOVIES_GET_STORAGE_FILE(DataHandler dh) { return dh && reg_has(dh) ? dh->path : std::string(); }

// Adds media data to the writable storage open on that path, and gives the file offset where it
// landed. The lock is held throughout, so two appends cannot take the same place. If several
// records match, the one opened last is used.
OSErr MOVIES_STORAGE_APPEND(const std::string &real_path, const u8 *data, u64 size, u64 *offset) {
  std::lock_guard<std::mutex> g(gRegistryLock);
  DATA_HANDLER_REC *dh = nullptr;
  for (DATA_HANDLER_REC *d : gOpen)
    if (d->writable && d->path == real_path) dh = d;
  if (!dh) return featureUnsupported;
  // Data can be added in place only while the open 'mdat' is the last thing in the file. If data
  // ends at 136 and a 500-byte movie atom follows, size is 636: the new pair goes there and its
  // data starts at 652.
  if (!dh->mdat || dh->dataEnd != dh->size) {
    // A new 'wide' + 'mdat' pair at the end; its size is sealed later.
    u8 h[16];
    bytes::put_u32_be(h, 8);
    bytes::put_u32_be(h + 4, FOURCC("wide"));
    // A size of 8 makes it a valid empty atom until seal writes the real one.
    bytes::put_u32_be(h + 8, 8);
    bytes::put_u32_be(h + 12, FOURCC("mdat"));
    u64 at = dh->size;
    if (OSErr err = MOVIES_PWRITE(dh->fd, h, 16, at)) return err;
    dh->mdat = true;
    dh->mdatAt = at;
    dh->dataEnd = at + 16;
    dh->size = dh->dataEnd;
  }
  // dataEnd moves only after the write succeeds, so a failed append is overwritten by the next.
  if (OSErr err = MOVIES_PWRITE(dh->fd, data, size, dh->dataEnd)) return err;
  *offset = dh->dataEnd;
  dh->dataEnd += size;
  dh->size = std::max(dh->size, dh->dataEnd);
  return noErr;
}

// ---- flattening -----------------------------------------------------------------------------

namespace {

constexpr u64 kFLATTEN_PIECE = 4ull << 20;  // bytes read and written at a time

// Appends bytes at the end of the storage's open media data; the offset they landed at.
OSErr append_data(DATA_HANDLER_REC *dh, const u8 *data, u64 size, u64 *offset) {
  OSErr err = MOVIES_STORAGE_APPEND(dh->path, data, size, offset);
  if (err) return MOVIES_FAIL(err, "cannot write media data to " + dh->path);
  return noErr;
}

// One chunk of a run, copied in pieces; consecutive appends keep it contiguous.
OSErr copy_chunk(DATA_HANDLER_REC *dh, int fd, const std::string &from, u64 at, u64 bytes, u64 *offset,
                 std::vector<u8> *buf) {
  *offset = 0;
  // A chunk of 10 MB goes in pieces of 4, 4 and 2 MB, and the first piece's offset stands for the
  // whole chunk. Zero bytes copy nothing and give offset 0.
  for (u64 done = 0; done < bytes;) {
    const u64 n = std::min(kFLATTEN_PIECE, bytes - done);
    buf->resize(std::size_t(n));
    OSErr err = MOVIES_PREAD(fd, buf->data(), n, at + done);
    if (err == eofErr) return MOVIES_FAIL(endOfDataReached, "sample data lies past the end of " + from);
    if (err) return MOVIES_FAIL(err, "cannot read " + from);
    u64 here = 0;
    if (OSErr e = append_data(dh, buf->data(), n, &here)) return e;
    if (done == 0) *offset = here;
    done += n;
  }
  return noErr;
}

// The media's samples, run by run and chunk by chunk, into the storage; its table then
// names the copies.
OSErr flatten_media(MOVIE_REC *movie, MEDIA_REC *md, DATA_HANDLER_REC *dh) {
  MOVIES_SAMPLES copied;
  std::vector<u8> buf;
  for (const MOVIES_RUN &r : md->samples.runs) {
    // Description indexes count from 1, so 0 is invalid and the lookup subtracts 1; data reference
    // indexes work the same way.
    if (r.desc == 0 || r.desc > md->descs.size()) return MOVIES_FAIL(invalidSampleDescIndex, "bad sample description");
    const std::vector<u8> &desc = md->descs[r.desc - 1u];
    if (desc.size() < kMOVIES_DESC_DATAREF_INDEX_AT + 2) return MOVIES_FAIL(invalidSampleDescription, "short description");
    const u16 refIndex = bytes::get_u16_be(desc.data() + kMOVIES_DESC_DATAREF_INDEX_AT);
    if (refIndex == 0 || refIndex > md->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "bad data reference index");
    MOVIES_DATAREF &ref = md->dataRefs[refIndex - 1u];
    if (OSErr err = MOVIES_DATAREF_RESOLVE(movie, ref, false)) return err;
    // The descriptor stays in the reference, so further runs from the same file reuse it.
    if (ref.fd < 0) {
      ref.fd = ::open(ref.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ref.fd < 0) return MOVIES_FAIL(dataNotOpenForRead, "cannot open " + ref.path);
    }
    // A chunk length of 0 means that the run is one chunk. A run of 10 samples in chunks of 4 is
    // copied as 4, 4 and 2.
    const u32 chunk = r.chunk ? r.chunk : r.count;
    for (u64 k = 0; k < r.count; k += chunk) {
      const u32 n = u32(std::min<u64>(chunk, r.count - k));
      u64 offset = 0;
      if (OSErr err = copy_chunk(dh, ref.fd, ref.path, MOVIES_SAMPLES::sample_offset(r, k), u64(n) * r.size, &offset,
                                 &buf))
        return err;
      if (r.size == 0) offset = 0;
      if (!copied.append(offset, r.size, n, r.duration, r.desc, r.flags, chunk, 0))
        return MOVIES_FAIL(invalidSampleTable, "too many samples");
    }
  }
  // One data reference will remain, so the descriptions all name index 1. This has to wait until
  // the loop is over, as the loop finds its source files through the old indexes.
  for (std::vector<u8> &d : md->descs)
    if (d.size() >= kMOVIES_DESC_DATAREF_INDEX_AT + 2) bytes::put_u16_be(d.data() + kMOVIES_DESC_DATAREF_INDEX_AT, 1);
  for (MOVIES_DATAREF &ref : md->dataRefs) MOVIES_DATAREF_CLOSE(ref);
  MOVIES_DATAREF self;
  self.flags = dataRefSelfReference;
  md->dataRefs.assign(1, self);
  md->samples = std::move(copied);
  return noErr;
}

}  // namespace

// Copies the media data of the movie's tracks into the storage and makes the movie refer to that
// file. No movie atom is written here; that takes a later AddMovieToStorage, UpdateMovieInStorage
// or PutMovieIntoStorage.
OSErr MOVIES_FLATTEN_INTO_STORAGE(Movie movie, DataHandler dh) {
  if (!movie) return MOVIES_FAIL(invalidMovie, "no movie");
  if (OSErr err = check(dh, true)) return err;
  for (auto &t : movie->tracks)
    if (t->media)
      if (OSErr err = flatten_media(movie, t->media.get(), dh)) return err;
  movie->home = dh->path;
  movie->hasDefault = true;
  movie->defaultRef = MOVIES_DATAREF{};
  movie->defaultRef.flags = dataRefSelfReference;
  MOVIES_OK();
  return noErr;
}

// ---- reading movies ------------------------------------------------------------------------

OSErr NewMovieFromDataRef(Movie *m, s16 flags, s16 *id, Handle dataRef, OSType dataRefType) {
  if (!m) return MOVIES_FAIL(paramErr, "no movie out");
  *m = nullptr;
  if (id) *id = 0;
  std::string path;
  if (OSErr err = path_of(dataRef, dataRefType, false, &path)) return err;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MOVIES_FAIL(FS_ERRNO_TO_OSERR(errno), "cannot open " + path);
  struct stat sb;
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return MOVIES_FAIL(notAFileErr, "not a file: " + path);
  }
  u64 at = 0, size = 0;
  u32 header = 0;
  if (!find_moov(fd, u64(sb.st_size), &at, &size, &header)) {
    // No movie: a WAV file or a DV stream is imported as one.
    OSErr err = MOVIES_IMPORT_FILE(fd, u64(sb.st_size), path, flags, m);
    ::close(fd);
    return err;
  }
  // Checked before the allocation, since the size is whatever the file declares.
  if (size - header > kMAX_MOVIE_ATOM) {
    ::close(fd);
    return MOVIES_FAIL(featureUnsupported, "movie atom too large in " + path);
  }
  std::vector<u8> payload(std::size_t(size - header));
  // The parser gets the payload alone, so reading starts after the header, which is longer when
  // the atom has a 64-bit size.
  OSErr err = MOVIES_PREAD(fd, payload.data(), payload.size(), at + header);
  ::close(fd);
  if (err) return MOVIES_FAIL(err, "cannot read the movie atom of " + path);
  return MOVIES_PARSE_MOOV(payload.data(), payload.size(), path, flags, m);
}
