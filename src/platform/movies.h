// Movie toolbox stand-in: movies, tracks and media with sample tables and edit lists, data
// references into other files, movie storage (reference movies and self-contained movies),
// alias records as file references, and the timecode arithmetic of timecode media.
//
// Model:
// - A Movie holds tracks; a Track holds an edit list (in the movie's time scale) that plays
//   ranges of its Media; a Media holds data references, sample descriptions and a sample
//   table. The sample table is kept as runs: samples of one size and duration whose data lie
//   at a regular stride, so a track of 90,000 DV frames in one file is a single run.
// - Sample descriptions and data references are handles holding their stored form: the bytes
//   of one 'stsd' entry, or of one 'alis' alias record, big-endian (see movies_desc.h).
// - File references are plain POSIX paths (UTF-8). An alias record names its target by
//   folder and name (so it can be made for a file that does not exist yet) and also keeps
//   the absolute paths that other readers use.
// - Resolving is confined: a data reference found in a movie resolves only to a file inside
//   the folder of the movie that holds it or inside the folders set with
//   MOVIES_SET_ALLOWED_FOLDERS (symbolic links are followed before the check).
// - Storage: a file written with only a movie atom is a reference movie; media data added
//   through AddMediaSample goes into an 'mdat' atom of the storage, which makes the movie
//   self-contained. A movie written into another file than its own turns its self-references
//   into alias references to its own file.
//
// This layer sits below the message centre: every call answers an error code or sets the
// movie error of the calling thread (GetMoviesError, noErr on success), and a failure also
// leaves a text (MOVIES_GET_ERROR_TEXT) that the caller passes on. A movie and everything in
// it is used by one thread at a time; the settings and the storage registry are thread-safe.
#pragma once

#include <string>
#include <vector>

#include "fs.h"  // the file error codes the calls answer (fnfErr, dirNFErr, bdNamErr, ...)
#include "handles.h"
#include "qx_types.h"

// ---- error codes (the platform's values) ---------------------------------------------------

enum : OSErr {
  couldNotResolveDataRef = -2000,
  badImageDescription = -2001,
  badPublicMovieAtom = -2002,
  cantFindHandler = -2003,
  cantOpenHandler = -2004,
  noMediaHandler = -2006,
  invalidMedia = -2008,
  invalidTrack = -2009,
  invalidMovie = -2010,
  invalidSampleTable = -2011,
  invalidDataRef = -2012,
  invalidDuration = -2014,
  invalidTime = -2015,
  cantPutPublicMovieAtom = -2016,
  badEditList = -2017,
  mediaTypesDontMatch = -2018,
  invalidEditState = -2023,
  userDataItemNotFound = -2026,
  maxSizeToGrowTooSmall = -2027,
  badTrackIndex = -2028,
  trackIDNotFound = -2029,
  trackNotInMovie = -2030,
  timeNotInTrack = -2031,
  timeNotInMedia = -2032,
  badEditIndex = -2033,
  invalidSampleNum = -2037,
  invalidSampleDescIndex = -2039,
  invalidSampleDescription = -2041,
  dataNotOpenForRead = -2042,
  dataNotOpenForWrite = -2043,
  endOfDataReached = -2046,
  dataNoDataRef = -2047,
  noMovieFound = -2048,
  badDataRefIndex = -2050,
  noDefaultDataRef = -2051,
  featureUnsupported = -2053,
  badFileFormat = -208,  // a file to import that is malformed or of a kind not imported
};

// The error of the last toolbox call on this thread (noErr when it succeeded, or, after
// NewMovieFromDataRef, couldNotResolveDataRef when some data reference was not found).
OSErr GetMoviesError();
// A short text about the last failure on this thread ("" after a success).
std::string MOVIES_GET_ERROR_TEXT();

// ---- basic types ---------------------------------------------------------------------------

using TimeValue = s32;
using TimeValue64 = s64;
using TimeScale = s32;
using Fixed = s32;  // 16.16
using Fract = s32;  // 2.30
constexpr Fixed kMOVIES_FIXED_ONE = 0x10000;

using AliasHandle = Handle;
using SampleDescriptionHandle = Handle;
using ImageDescriptionHandle = Handle;
using SoundDescriptionHandle = Handle;

struct MOVIE_REC;
struct TRACK_REC;
struct MEDIA_REC;
struct MEDIA_HANDLER_REC;
struct USER_DATA_REC;
struct DATA_HANDLER_REC;
using Movie = MOVIE_REC *;
using Track = TRACK_REC *;
using Media = MEDIA_REC *;
using MediaHandler = MEDIA_HANDLER_REC *;
using UserData = USER_DATA_REC *;
using DataHandler = DATA_HANDLER_REC *;

struct MatrixRecord {
  Fixed matrix[3][3];  // [row][column]; the third column is 2.30
};

struct TimeRecord {
  s64 value;
  TimeScale scale;
  void *base;  // unused here
};

// One reference to sample data in a file: numberOfSamples samples of dataSize / number bytes
// each, back to back at dataOffset.
struct SampleReference64Record {
  s64 dataOffset;
  u32 dataSize;
  TimeValue durationPerSample;
  u32 numberOfSamples;
  s16 sampleFlags;
};

// ---- constants -----------------------------------------------------------------------------

enum : OSType {
  VideoMediaType = FOURCC("vide"),
  SoundMediaType = FOURCC("soun"),
  TimeCodeMediaType = FOURCC("tmcd"),
  TextMediaType = FOURCC("text"),
  MPEGMediaType = FOURCC("MPEG"),
  MusicMediaType = FOURCC("musi"),
  TweenMediaType = FOURCC("twen"),
  AliasDataHandlerSubType = FOURCC("alis"),
  URLDataHandlerSubType = FOURCC("url "),
  kQTPropertyClass_SoundDescription = FOURCC("sdes"),
  kQTSoundDescriptionPropertyID_ChannelLayout = FOURCC("clay"),
};

// NewMovie and NewMovieFromDataRef flags.
enum : s16 {
  newMovieActive = 1,
  newMovieDontResolveDataRefs = 2,
  newMovieDontAskUnresolvedDataRefs = 4,  // there is never anyone to ask; accepted
  newMovieDontAutoAlternates = 8,
};

// CreateMovieStorage flags.
enum : u32 {
  createMovieFileDeleteCurFile = 0x80000000u,
  createMovieFileDontCreateMovie = 0x40000000u,
  createMovieFileDontOpenFile = 0x20000000u,
  createMovieFileDontCreateResFile = 0x10000000u,  // there are no resource forks; accepted
};

// OpenMovieStorage flags.
enum : u32 {
  kDataHCanRead = 0x1,
  kDataHCanWrite = 0x8,
};

// Sample flags.
enum : s16 {
  mediaSampleNotSync = 0x1,
  mediaSampleShadowSync = 0x2,
};

// GetMediaDataRef attributes.
enum : s32 {
  dataRefSelfReference = 0x1,
  dataRefWasNotResolved = 0x2,
};

// Play hints and track load-setting hints.
enum : s32 {
  hintsAllowInterlace = 0x40,
  hintsHighQuality = 0x100,
};

// Graphics modes of visual media (the drawing layer's copy, blend and dither-copy modes keep
// their values: 0, 0x20, 0x40).
enum : s32 {
  kMOVIES_GRAPHICS_COPY = 0,
  kMOVIES_GRAPHICS_BLEND = 0x20,
  kMOVIES_GRAPHICS_DITHER_COPY = 0x40,
  graphicsModeStraightAlpha = 0x100,
  graphicsModeStraightAlphaBlend = 0x104,
};

// ---- set-up --------------------------------------------------------------------------------

// Nothing needs starting; these keep the platform's sequence and always succeed.
OSErr EnterMovies();
void ExitMovies();

// Gestalt knows only the toolbox's version: the upper 16 bits are major and minor (0x0760:
// the level of the calls this stand-in offers).
enum : OSType { gestaltQuickTime = FOURCC("qtim") };
enum : OSErr { gestaltUndefSelectorErr = -5551 };
constexpr u32 kMOVIES_QUICKTIME_VERSION = 0x07608000u;
OSErr Gestalt(OSType selector, s32 *response);
OSErr EnterMoviesOnThread(u32 flags);
OSErr ExitMoviesOnThread();

// The folders inside which data references found in movies may resolve, besides the folder
// of the movie that holds them (and everything below each). Replaces the earlier list.
void MOVIES_SET_ALLOWED_FOLDERS(const std::vector<std::string> &folders);
std::vector<std::string> MOVIES_GET_ALLOWED_FOLDERS();
// True when path (which must exist, or whose folder must exist when must_exist is false)
// lies inside an allowed folder or inside the folder of movie_path (null: no movie).
bool MOVIES_PATH_IS_ALLOWED(const std::string &path, const char *movie_path, bool must_exist = true);

// ---- components ----------------------------------------------------------------------------

// Components are registered by the code that provides them (an exporter, a codec) with a
// description and an opener; FindNextComponent walks them in registration order. A flag of
// the looked-for description counts only where its mask is set; a type, subtype or maker of
// 0 matches any.
struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  u32 componentFlags;
  u32 componentFlagsMask;
};
struct COMPONENT_REC;
struct COMPONENT_INSTANCE_REC;
using Component = COMPONENT_REC *;
using ComponentInstance = COMPONENT_INSTANCE_REC *;
// The opener makes an instance (owned by the component, freed by its closer); null: refused.
using MOVIES_COMPONENT_OPEN_PROC = ComponentInstance (*)(void *refcon);
using MOVIES_COMPONENT_CLOSE_PROC = void (*)(ComponentInstance instance, void *refcon);
Component MOVIES_REGISTER_COMPONENT(const ComponentDescription &desc, MOVIES_COMPONENT_OPEN_PROC open,
                                    MOVIES_COMPONENT_CLOSE_PROC close, void *refcon);
void MOVIES_UNREGISTER_COMPONENT(Component c);
// The next matching component after aComponent (null: from the first), or null.
Component FindNextComponent(Component aComponent, const ComponentDescription *looking);
ComponentInstance OpenComponent(Component c);  // null when the opener refuses
OSErr CloseComponent(ComponentInstance instance);

// ---- alias records -------------------------------------------------------------------------

struct HFSUniStr255 {
  u16 length;
  u16 unicode[255];
};

// What FSCopyAliasInfo fills, by the bits of whichInfo.
enum : u32 {
  kFSAliasInfoNone = 0,
  kFSAliasInfoVolumeCreateDate = 0x1,
  kFSAliasInfoTargetCreateDate = 0x2,
  kFSAliasInfoFinderInfo = 0x4,
  kFSAliasInfoIsDirectory = 0x8,
  kFSAliasInfoIDs = 0x10,  // volume reference and parent folder id are known
};

struct FSAliasInfo {
  u32 volumeCreateDate;  // seconds since 1904
  u32 targetCreateDate;
  OSType fileType;
  OSType fileCreator;
  s32 parentDirID;  // of the platform file system (fs.h)
  s32 nodeID;
  u8 isDirectory;
};

// Alias search rules (FSMatchAliasNoUI).
enum : u32 {
  kARMNoUI = 0x2,
  kARMSearch = 0x100,
  kARMSearchRelFirst = 0x400,
};

// Makes an alias record for the item `name` (UTF-16, nameLength characters) in the folder
// targetParent (a POSIX path). fromFile is accepted for the platform's sequence and ignored:
// aliases are made relative to nothing. Answers noErr, or fnfErr with the alias made when
// the item does not exist yet; dirNFErr (no alias) when the folder does not exist, bdNamErr
// for an empty name or one holding '/' or NUL.
OSErr FSNewAliasUnicode(const char *fromFile, const char *targetParent, u32 nameLength, const u16 *name,
                        AliasHandle *outAlias, Boolean *isDirectory);
// The same for a POSIX path (folder and last component).
OSErr MOVIES_NEW_ALIAS(const char *path, AliasHandle *outAlias);

// What the alias says about its target: its name, its volume's name, the stored absolute path
// (POSIX, UTF-8) and, by whichInfo, ids and dates. Any out may be null. paramErr for an alias
// that is not a well-formed record.
OSErr FSCopyAliasInfo(AliasHandle alias, HFSUniStr255 *targetName, HFSUniStr255 *volumeName, std::string *path,
                      u32 *whichInfo, FSAliasInfo *info);

// Search for the alias's target: with kARMSearchRelFirst relative to fromFile's folder first
// (the target's name there, then its folder's name and the target's name below it), then at
// the stored places. Each candidate that exists and is allowed (MOVIES_PATH_IS_ALLOWED,
// relative to fromFile) is offered to filter, which may reject it (answer true) and may set
// *stop; at most *aliasCount targets are returned. fnfErr when none is found.
using FSAliasFilterProcPtr = bool (*)(const std::string &candidate, bool *stop, void *data);
OSErr FSMatchAliasNoUI(const char *fromFile, u32 rulesMask, AliasHandle alias, s16 *aliasCount,
                       std::vector<std::string> *targets, Boolean *needsUpdate, FSAliasFilterProcPtr filter,
                       void *data);

// Resolves an alias the way the toolbox does for data references, in three stages: by the
// volume name and folder id it holds, by its stored path, and by a search relative to
// fromFile (which may be null). A stage's candidate counts when it exists (or, with
// for_write, when its folder exists) and is allowed; with confine false (the caller's own
// reference) the allowed-folder check is left out. Answers noErr with the path and the stage
// (1-3) that found it, fnfErr when no stage did, paramErr for a malformed record.
OSErr MOVIES_RESOLVE_ALIAS(AliasHandle alias, const char *fromFile, bool for_write, bool confine, std::string *path,
                           int *stage);

// ---- matrices and times --------------------------------------------------------------------

void SetIdentityMatrix(MatrixRecord *m);
void TranslateMatrix(MatrixRecord *m, Fixed deltaH, Fixed deltaV);
void ScaleMatrix(MatrixRecord *m, Fixed scaleX, Fixed scaleY, Fixed aboutX, Fixed aboutY);
// The matrix that maps srcRect onto dstRect (scale, then translate).
void RectMatrix(MatrixRecord *m, const Rect *srcRect, const Rect *dstRect);
// Bounding box of r under m.
void TransformRect(const MatrixRecord *m, Rect *r);
// Converts tr to another time scale, rounding to the nearest unit.
void ConvertTimeScale(TimeRecord *tr, TimeScale newScale);

// ---- movies --------------------------------------------------------------------------------

// An empty movie of time scale 600. Active with newMovieActive.
Movie NewMovie(s32 flags);
void DisposeMovie(Movie movie);

// Reads the movie of a file. dataRef is an alias record (type 'alis') or a file URL ('url ').
// Without newMovieDontResolveDataRefs every data reference of its media is resolved (and
// confined); when one cannot be, the movie is still made and GetMoviesError reports
// couldNotResolveDataRef afterwards. id may be null (there are no resource ids). A file without
// a movie atom that is a WAV file or a raw DV stream is imported (movies_import.h); a malformed
// one answers badFileFormat, any other noMovieFound.
OSErr NewMovieFromDataRef(Movie *m, s16 flags, s16 *id, Handle dataRef, OSType dataRefType);

TimeScale GetMovieTimeScale(Movie movie);
// Rescales the edit lists, selection, poster and current time.
void SetMovieTimeScale(Movie movie, TimeScale timeScale);
TimeValue GetMovieDuration(Movie movie);  // saturates at 0x7FFFFFFF
TimeValue64 MOVIES_GET_MOVIE_DURATION64(Movie movie);
Fixed GetMoviePreferredRate(Movie movie);
void SetMoviePreferredRate(Movie movie, Fixed rate);
s16 GetMoviePreferredVolume(Movie movie);
void SetMoviePreferredVolume(Movie movie, s16 volume);
// The movie's box: the union of its enabled visual tracks' boxes under their matrices, under
// the movie's matrix. SetMovieBox changes the movie's matrix so the box becomes boxRect.
void GetMovieBox(Movie movie, Rect *boxRect);
void SetMovieBox(Movie movie, const Rect *boxRect);
void GetMovieMatrix(Movie movie, MatrixRecord *matrix);
void SetMovieMatrix(Movie movie, const MatrixRecord *matrix);  // null: identity
s32 GetMovieTrackCount(Movie movie);
Track GetMovieIndTrack(Movie movie, s32 index);  // 1 .. count
Track GetMovieTrack(Movie movie, s32 trackID);
Boolean GetMovieActive(Movie movie);
void SetMovieActive(Movie movie, Boolean active);
// duration -1 (with start -1) means the whole movie.
void SetMovieActiveSegment(Movie movie, TimeValue startTime, TimeValue duration);
void GetMovieActiveSegment(Movie movie, TimeValue *startTime, TimeValue *duration);
void SetMovieSelection(Movie movie, TimeValue selectionTime, TimeValue selectionDuration);
void GetMovieSelection(Movie movie, TimeValue *selectionTime, TimeValue *selectionDuration);
TimeValue GetMovieTime(Movie movie, TimeRecord *currentTime);  // currentTime may be null
void SetMovieTimeValue(Movie movie, TimeValue newTime);
void GoToBeginningOfMovie(Movie movie);
// Media data is read when played; this only checks the movie.
OSErr PrerollMovie(Movie movie, TimeValue time, Fixed rate);
void SetMoviePlayHints(Movie movie, s32 flags, s32 flagsMask);
s32 MOVIES_GET_MOVIE_PLAY_HINTS(Movie movie);
UserData GetMovieUserData(Movie movie);
// The data reference that new media without one of their own use; NewTrackMedia with a null
// reference takes it. A reference to the movie's own file becomes a self-reference.
OSErr SetMovieDefaultDataRef(Movie movie, Handle dataRef, OSType dataRefType);
OSErr GetMovieDefaultDataRef(Movie movie, Handle *dataRef, OSType *dataRefType);
// Media data is read when needed; this only checks the arguments.
OSErr LoadMovieIntoRam(Movie movie, TimeValue time, TimeValue duration, s32 flags);
// The file the movie was read from or created in ("" for a movie made in memory).
std::string MOVIES_GET_MOVIE_FILE(Movie movie);

// ---- tracks --------------------------------------------------------------------------------

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, s16 trackVolume);
void DisposeMovieTrack(Track track);  // with its media
s32 GetTrackID(Track track);
Movie GetTrackMovie(Track track);
Media GetTrackMedia(Track track);
Boolean GetTrackEnabled(Track track);
void SetTrackEnabled(Track track, Boolean isEnabled);
s16 GetTrackLayer(Track track);
void SetTrackLayer(Track track, s16 layer);
s16 GetTrackVolume(Track track);
void SetTrackVolume(Track track, s16 volume);
void GetTrackDimensions(Track track, Fixed *width, Fixed *height);
void SetTrackDimensions(Track track, Fixed width, Fixed height);
void GetTrackMatrix(Track track, MatrixRecord *matrix);
void SetTrackMatrix(Track track, const MatrixRecord *matrix);  // null: identity
void SetTrackLoadSettings(Track track, TimeValue preloadTime, TimeValue preloadDuration, s32 preloadFlags,
                          s32 defaultHints);
void GetTrackLoadSettings(Track track, TimeValue *preloadTime, TimeValue *preloadDuration, s32 *preloadFlags,
                          s32 *defaultHints);
UserData GetTrackUserData(Track track);
// Track references ('tref'): refTrack joins the references of kind refType (indexes from 1).
// References to tracks that are gone, or that have no media, are not written.
OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, s32 *addedIndex);
Track GetTrackReference(Track theTrack, OSType refType, s32 index);
s32 GetTrackReferenceCount(Track theTrack, OSType refType);
TimeValue GetTrackDuration(Track track);  // movie time; saturates
TimeValue64 MOVIES_GET_TRACK_DURATION64(Track track);

// Edits. Times of the track are in the movie's time scale, media times in the media's.
// Plays mediaDuration of the media from mediaTime at trackStart (-1: at the end of the track);
// an insert that continues the last edit in the media extends it.
OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate);
// Copies the edits of srcTrack in [srcIn, srcIn + srcDuration) to dstTrack at dstIn. Both
// tracks may belong to different movies: unless they share their media, the samples played
// are added to dstTrack's media as references to the same data (its media type must match).
OSErr InsertTrackSegment(Track srcTrack, Track dstTrack, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn);
OSErr InsertEmptyTrackSegment(Track dstTrack, TimeValue dstIn, TimeValue dstDuration);
OSErr DeleteTrackSegment(Track track, TimeValue startTime, TimeValue duration);
OSErr ScaleTrackSegment(Track track, TimeValue startTime, TimeValue oldDuration, TimeValue newDuration);
// The media time that plays at trackTime, -1 in an empty edit or outside the track.
TimeValue TrackTimeToMediaTime(TimeValue value, Track track);
// The edit list, for callers that copy or check it.
s32 MOVIES_GET_TRACK_EDIT_COUNT(Track track);
OSErr MOVIES_GET_TRACK_EDIT(Track track, s32 index, TimeValue64 *duration, TimeValue64 *mediaTime, Fixed *rate);

// ---- media ---------------------------------------------------------------------------------

// dataRef null: the movie's default data reference, or the movie's own file.
Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType);
void DisposeTrackMedia(Media media);
Track GetMediaTrack(Media media);
TimeScale GetMediaTimeScale(Media media);
void SetMediaTimeScale(Media media, TimeScale timeScale);
TimeValue GetMediaDuration(Media media);  // saturates
TimeValue64 MOVIES_GET_MEDIA_DURATION64(Media media);
s32 GetMediaSampleCount(Media media);
MediaHandler GetMediaHandler(Media media);
// The media type, the handler's name and its maker; each out may be null.
void GetMediaHandlerDescription(Media media, OSType *mediaType, Str255 creatorName, OSType *creatorManufacturer);
void SetMediaPreferredChunkSize(Media media, s32 maxChunkSize);
s32 GetMediaPreferredChunkSize(Media media);

OSErr GetMediaDataRefCount(Media media, s16 *count);
// A copy of the index-th data reference (1 ..), its type and attributes (dataRefSelfReference
// for the file that holds the movie, dataRefWasNotResolved when resolving failed). Each out
// may be null.
OSErr GetMediaDataRef(Media media, s16 index, Handle *dataRef, OSType *dataRefType, s32 *dataRefAttributes);
OSErr AddMediaDataRef(Media media, s16 *index, Handle dataRef, OSType dataRefType);
OSErr SetMediaDataRef(Media media, s16 index, Handle dataRef, OSType dataRefType);

s32 GetMediaSampleDescriptionCount(Media media);
// Copies the index-th description (1 ..) into descH, which is resized to fit.
void GetMediaSampleDescription(Media media, s32 index, SampleDescriptionHandle descH);
OSErr SetMediaSampleDescription(Media media, s32 index, SampleDescriptionHandle descH);

// AddMediaSample writes data only between these two calls.
OSErr BeginMediaEdits(Media media);
OSErr EndMediaEdits(Media media);
// Writes size bytes from dataIn + inOffset into the data reference that the description names
// (the storage of the movie for media on its own file) and adds them as numberOfSamples
// samples of size / numberOfSamples bytes each. sampleTime (may be null) receives the media
// time of the first.
OSErr AddMediaSample(Media media, Handle dataIn, s32 inOffset, u32 size, TimeValue durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, s32 numberOfSamples, s16 sampleFlags,
                     TimeValue *sampleTime);
// Adds samples whose data already are in the description's data reference.
OSErr AddMediaSampleReference(Media media, s64 dataOffset, u32 size, TimeValue durationPerSample,
                              SampleDescriptionHandle sampleDescriptionH, s32 numberOfSamples, s16 sampleFlags,
                              TimeValue *sampleTime);
OSErr AddMediaSampleReferences64(Media media, SampleDescriptionHandle sampleDescriptionH, s32 numberOfSamples,
                                 const SampleReference64Record *sampleRefs, TimeValue *sampleTime);

// Reads the samples at media time `time` (up to maxNumberOfSamples, 0 = as many as lie back
// to back with one description, same size and no more than maxSizeToGrow bytes when given):
// dataOut (may be null to learn the size only) is resized to hold them. Every out may be null.
OSErr GetMediaSample(Media media, Handle dataOut, s32 maxSizeToGrow, s32 *size, TimeValue time, TimeValue *sampleTime,
                     TimeValue *durationPerSample, SampleDescriptionHandle sampleDescriptionH,
                     s32 *sampleDescriptionIndex, s32 maxNumberOfSamples, s32 *numberOfSamples, s16 *sampleFlags);
// The same into a caller's buffer of maxDataSize bytes (null: size only).
OSErr GetMediaSample2(Media media, u8 *dataOut, u32 maxDataSize, u32 *size, TimeValue64 decodeTime,
                      TimeValue64 *sampleDecodeTime, TimeValue64 *decodeDurationPerSample, TimeValue64 *displayOffset,
                      SampleDescriptionHandle sampleDescriptionH, s32 *sampleDescriptionIndex,
                      s32 maxNumberOfSamples, s32 *numberOfSamples, s16 *sampleFlags);
// Where the samples at `time` lie in their data reference.
OSErr GetMediaSampleReference(Media media, s64 *dataOffset, u32 *size, TimeValue time, TimeValue *sampleTime,
                              TimeValue *durationPerSample, s32 *sampleDescriptionIndex, s32 maxNumberOfSamples,
                              s32 *numberOfSamples, s16 *sampleFlags);
// Sample numbers count from 1.
void MediaTimeToSampleNum(Media media, TimeValue time, s32 *sampleNum, TimeValue *sampleTime,
                          TimeValue *sampleDuration);
void SampleNumToMediaTime(Media media, s32 logicalSampleNum, TimeValue *sampleTime, TimeValue *sampleDuration);

// Video and sound media settings (written to the media header atoms).
OSErr MediaSetGraphicsMode(MediaHandler mh, s32 mode, const RGBColor *opColor);
OSErr MediaGetGraphicsMode(MediaHandler mh, s32 *mode, RGBColor *opColor);
OSErr MediaSetSoundBalance(MediaHandler mh, s16 balance);
OSErr MediaGetSoundBalance(MediaHandler mh, s16 *balance);
// Whether sound levels are metered for the media (the meter layer reads them).
OSErr MediaSetSoundLevelMeteringEnabled(MediaHandler mh, Boolean enable);
OSErr MediaGetSoundLevelMeteringEnabled(MediaHandler mh, Boolean *enabled);
// The sound levels of the media as last played (0-255 each side: the span's peak sample
// magnitude times 255 / 32767); the channels come from the media's first sound description.
struct LevelMeterInfo {
  s16 numChannels;
  u8 leftMeter;
  u8 rightMeter;
};
OSErr MediaGetSoundLevelMeterInfo(MediaHandler mh, LevelMeterInfo *info);

// ---- output ----------------------------------------------------------------------------------

// The port a movie draws into (null: none); the stand-in only remembers it, as it decodes no
// frames: UpdateMovie then has nothing to draw.
void SetMovieGWorld(Movie movie, void *port, void *device);
void GetMovieGWorld(Movie movie, void **port, void **device);
OSErr UpdateMovie(Movie movie);

// ---- user data -----------------------------------------------------------------------------

// Item indexes count from 1 within their type (0 is taken as 1).
s16 CountUserDataType(UserData userData, OSType udType);
// Copies at most size bytes of the item; userDataItemNotFound when there is none.
OSErr GetUserDataItem(UserData userData, void *data, s32 size, OSType udType, s32 index);
// Replaces the item, or adds it when index is one past the last.
OSErr SetUserDataItem(UserData userData, const void *data, s32 size, OSType udType, s32 index);
OSErr AddUserData(UserData userData, Handle data, OSType udType);
OSErr GetUserData(UserData userData, Handle data, OSType udType, s32 index);
OSErr RemoveUserData(UserData userData, OSType udType, s32 index);

// ---- movie storage -------------------------------------------------------------------------

// Creates the file that dataRef names as movie storage. With createMovieFileDeleteCurFile a
// file of that name is deleted first; without it an existing file is reused (same file, its
// contents replaced). With newmovie (not null, and without createMovieFileDontCreateMovie)
// an empty movie is made whose default data reference and own file are the storage.
// creator and the type 'MooV' are set as the file's finder information. scriptTag is ignored.
OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, s16 scriptTag, u32 createMovieFileFlags,
                         DataHandler *outDataHandler, Movie *newmovie);
// Opens an existing movie file as storage (kDataHCanRead, kDataHCanWrite).
OSErr OpenMovieStorage(Handle dataRef, OSType dataRefType, u32 flags, DataHandler *outDataHandler);
// Closes the storage; media data written through it is sealed into its 'mdat' atom.
OSErr CloseMovieStorage(DataHandler dh);
OSErr CloseComponent(DataHandler dh);
// Writes the movie atom at the end of the storage (after any media data); a movie atom that
// was there before becomes free space.
OSErr AddMovieToStorage(Movie movie, DataHandler dh);
// Replaces the storage's movie atom: in place when it is the last atom or the new one fits,
// else at the end with the old one turned into free space.
OSErr UpdateMovieInStorage(Movie movie, DataHandler dh);
// Writes the movie atom at offset; maxSizeToGrowTooSmall when it is larger than maxSize.
OSErr PutMovieIntoStorage(Movie movie, DataHandler dh, s64 offset, u64 maxSize);
OSErr DataHGetFileSize64(DataHandler dh, s64 *fileSize);
// Cuts the storage (or lengthens it with zeros); what lay beyond is forgotten.
OSErr DataHSetFileSize64(DataHandler dh, s64 fileSize);
OSErr DataHFlushCache(DataHandler dh);
std::string MOVIES_GET_STORAGE_FILE(DataHandler dh);
// Copies the sample data of every media of the movie into the storage's media data and points
// each media at it alone (one self-reference), so that the movie written there next needs no
// other file: a flattened movie. The movie's own file becomes the storage's. Edits, times and
// sample descriptions are kept. On failure the movie may have been partly changed: the caller
// writes nothing of it and disposes of it.
OSErr MOVIES_FLATTEN_INTO_STORAGE(Movie movie, DataHandler dh);

// ---- movie atoms without a file ------------------------------------------------------------

// Parses a movie file's bytes (top-level atoms, the first 'moov' among them) into a movie as
// NewMovieFromDataRef does; movie_file names the file (for self-references, may be null).
OSErr MOVIES_PARSE_FILE_BYTES(const u8 *data, std::size_t size, const char *movie_file, s16 flags, Movie *m);
// Parses one 'moov' atom's payload (the bytes after its header).
OSErr MOVIES_PARSE_MOVIE_ATOM(const u8 *payload, std::size_t size, const char *movie_file, s16 flags, Movie *m);
// Builds the whole 'moov' atom of a movie as it would be written into target_file.
OSErr MOVIES_BUILD_MOVIE_ATOM(Movie movie, const char *target_file, std::vector<u8> *out);

// ---- timecode ------------------------------------------------------------------------------

enum : s32 {
  tcDropFrame = 0x1,
  tc24HourMax = 0x2,
  tcNegTimesOK = 0x4,
  tcCounter = 0x8,
};
enum : s32 { tcdfShowTimeCode = 0x1 };
enum : u8 { tctNegFlag = 0x80 };  // in minutes: a negative time

struct TimeCodeDef {
  s32 flags;
  TimeScale fTimeScale;
  TimeValue frameDuration;
  u8 numFrames;
};

struct TimeCodeRecord {
  u8 hours, minutes, seconds, frames;
};

struct TCTextOptions {
  s16 txFont;
  s16 txFace;
  s16 txSize;
  RGBColor foreColor;
  RGBColor backColor;
  Str63 fontName;  // written with the font number; empty: none
};

// The frame number of a time under a definition (drop frame counted); mh may be null.
OSErr TCTimeCodeToFrameNumber(MediaHandler mh, const TimeCodeDef *tcdef, const TimeCodeRecord *tcrec,
                              s32 *frameNumber);
OSErr TCFrameNumberToTimeCode(MediaHandler mh, s32 frameNumber, const TimeCodeDef *tcdef, TimeCodeRecord *tcrec);
// "hh:mm:ss:ff" (';' before the frames when drop frame, '-' first when negative), counted.
OSErr TCTimeCodeToString(MediaHandler mh, const TimeCodeDef *tcdef, const TimeCodeRecord *tcrec, Str255 tcStr);
// The timecode at the movie's current time: the sample's frame number plus the frames into it.
OSErr TCGetCurrentTimeCode(MediaHandler mh, s32 *frameNum, TimeCodeDef *tcdef, TimeCodeRecord *tcrec,
                           UserData *srcRefH);
// The timecode at a media time of the timecode media.
OSErr TCGetTimeCodeAtTime(MediaHandler mh, TimeValue mediaTime, s32 *frameNum, TimeCodeDef *tcdef,
                          TimeCodeRecord *tcrec, UserData *srcRefH);
OSErr TCSetTimeCodeFlags(MediaHandler mh, s32 flags, s32 flagsMask);
OSErr TCGetTimeCodeFlags(MediaHandler mh, s32 *flags);
OSErr TCSetDisplayOptions(MediaHandler mh, const TCTextOptions *textOptions);
OSErr TCGetDisplayOptions(MediaHandler mh, TCTextOptions *textOptions);

// ---- movies on threads ---------------------------------------------------------------------

// A movie is used by one thread at a time: the one it is attached to. NewMovie and
// NewMovieFromDataRef attach the new movie to the calling thread. The stand-in's movies work
// on any thread; the attachment records the hand-over so a caller can check it.
enum : OSErr { componentNotThreadSafeErr = -2098 };
// Accepted for the platform's sequence: every component of the stand-in runs on any thread.
enum : s32 { kCSAcceptAllComponentsMode = 0, kCSAcceptThreadSafeComponentsOnlyMode = 1 };
OSErr CSSetComponentsThreadMode(s32 mode);
// Detaches the movie from the calling thread; paramErr when it is attached to another one.
OSErr DetachMovieFromCurrentThread(Movie movie);
// Attaches the movie to the calling thread; paramErr while another thread holds it.
OSErr AttachMovieToCurrentThread(Movie movie);
OSErr GetMovieThreadAttachState(Movie movie, Boolean *outAttachedToCurrentThread,
                                Boolean *outAttachedToAnyThread);

// Playback (movies_play.cpp). A playing movie's time runs with the clock stand-in's wall
// clock (CLK_GET_TIME_OF_DAY, settable in tests) times its rate, within its active segment;
// at an end it stops (IsMovieDone) unless its time base loops. MoviesTask and UpdateMovie
// draw the frames of the enabled video tracks at the movie's time into its port, back layer
// first, each scaled into its box under the movie's matrix, a track in straight-alpha mode laid
// over what is behind it: the pictures are decoded by FFmpeg's libraries (DV, Motion JPEG,
// ProRes, MPEG-2, QuickTime animation and other intra-frame codecs), the container is ours. A
// timecode track whose display is on (TCSetTimeCodeFlags) is drawn in its box with its text
// options, by the program's main thread only (a movie drawn on a worker leaves it out). MoviesTask also plays the sound
// of the span since the last pass (rate 1.0 only) on the sound device and meters it: each
// metered sound media's levels are the peaks of that span. Without a sound device playback
// runs against the clock alone and the meters still read the decoded sound.
void StartMovie(Movie movie);
void StopMovie(Movie movie);
Fixed GetMovieRate(Movie movie);
void SetMovieRate(Movie movie, Fixed rate);
void MoviesTask(Movie movie, s32 maxMilliSecToUse);
// At the end of the active segment playing forward (or stopped), at its start playing back.
Boolean IsMovieDone(Movie movie);
void SetMovieTime(Movie movie, const TimeRecord *newTime);  // the record's scale converted
s16 GetMovieVolume(Movie movie);
void SetMovieVolume(Movie movie, s16 volume);  // 0x100 = full; the sound device's level
// The movie's time base: only its flags are kept.
struct TIME_BASE_REC;
using TimeBase = TIME_BASE_REC *;
enum : s32 { loopTimeBase = 1, palindromeLoopTimeBase = 2 };
TimeBase GetMovieTimeBase(Movie movie);
void SetTimeBaseFlags(TimeBase tb, s32 timeBaseFlags);
s32 GetTimeBaseFlags(TimeBase tb);
// The ALSA device sound goes to ("default" until set; "" or null: no sound out). Tests use
// "null", which needs no sound card.
void MOVIES_SET_SOUND_DEVICE(const char *name);
// The callback the toolbox calls when a movie needs servicing sooner; the stand-in never does.
using QTNextTaskNeededSoonerCallbackProcPtr = void (*)(TimeValue duration, u32 flags, void *refcon);
OSErr QTInstallNextTaskNeededSoonerCallback(QTNextTaskNeededSoonerCallbackProcPtr callback, TimeScale scale,
                                            u32 flags, void *refcon);
