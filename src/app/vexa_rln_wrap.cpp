// The folder wrap ("Wrapping"): a dropped folder's movies and DV clips, in name order, wrapped
// into one reference movie beside the folder, which stays, since the movie refers to its clips.
#include <algorithm>
#include <string>
#include <vector>

#include "def_fileformats.h"
#include "dff.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_fs_object.h"
#include "qx_str.h"
#include "qt_movie.h"
#include "qt_movie_tools.h"
#include "qx_timer.h"
#include "vexa_rln.h"
#include "vexa_rln_pipeline_internal.h"
#include "vexa_rln_proof.h"

using namespace rln_pipeline;
using pstr::text;

namespace {

bool by_name(const FT_SPEC &a, const FT_SPEC &b) { return STR_COMPARE(a.name, b.name) < 0; }

// The wrap's track with that id, lengthened with an empty edit to the given time; null when
// the wrap has no such track.
Track pad_track(QT_MOVIE *wrap, u32 id, TimeValue at) {
  Track track = nullptr;
  if (!id || !_QT_MOVIE_TRACKID_2_INDEX(wrap, id, &track, nullptr)) return nullptr;
  const TimeValue length = GetTrackDuration(track);
  if (length < at) InsertEmptyTrackSegment(track, length, at - length);
  return track;
}

OSType media_kind(Track track) {
  OSType type = 0;
  if (Media m = GetTrackMedia(track)) GetMediaHandlerDescription(m, &type, nullptr, nullptr);
  return type;
}

// Every track of one item appended at the end of the matching track of the wrap (the first
// item's tracks make the wrap's tracks); the edits refer to the item's own media. Each track
// of the item starts where the item starts in the wrap, also when an earlier item had no such
// track (a DV clip's sound after a movie without sound).
bool append_item(QT_MOVIE *wrap, QT_MOVIE *item, std::vector<u32> *ids, bool keepTimecode) {
  const TimeValue start = GetMovieDuration(wrap->movie);
  const s32 n = GetMovieTrackCount(item->movie);
  if (ids->size() < size_t(n)) ids->resize(size_t(n), 0);
  bool any = false;
  for (s32 k = 1; k <= n; ++k) {
    Track track = GetMovieIndTrack(item->movie, k);
    if (!keepTimecode && media_kind(track) == TimeCodeMediaType) continue;
    const u32 id = _QT_MOVIE_TRACK_2_TRACKID(item, track, 0);
    u32 &into = (*ids)[size_t(k - 1)];
    const Track before = pad_track(wrap, into, start);
    if (!QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, wrap, id, &into, 0, 0, 0, 0, item, kQT_APPEND_AT_END, 0, 0, 0, nullptr))
      return false;
    Track now = nullptr;
    if (_QT_MOVIE_TRACKID_2_INDEX(wrap, into, &now, nullptr) && now != before && start > 0)
      InsertEmptyTrackSegment(now, 0, start);  // a new track: it begins with this item
    any = true;
  }
  return any;
}

enum class Wrapped { kDone, kRetry, kFailed };

// True when the file has not changed for the quiet time: it is not still arriving.
bool quiet_for(const FT_SPEC &file, u32 seconds) {
  QXT_TIME changed{}, now;
  if (!QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_MODIFIED, &changed)) return true;
  QXT_ADD_SECONDS(&changed, seconds);
  QXT_GET(&now);
  return !QXT_AFTER(&changed, &now);
}

// The folder's movies, in name order, into the new movie; a file is left only when complete.
// A movie that does not open is taken as still arriving until it has been quiet for the quiet
// time; then it is damaged, and the wrap fails naming it.
Wrapped wrap_folder(RLN_TASK *t, const RLN_PRESET *p, const FT_SPEC &folder, const FT_SPEC &dst, std::string *line,
                    FT_SPEC *place) {
  const bool keepTimecode = p->options & kRLN_OPT_KEEP_TIMECODE;
  const u32 quietSeconds = p->stableTime;
  FT_SPEC *specs = nullptr;
  const u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, nullptr, kQX_FS_ITER_FILES_ONLY, nullptr);
  std::vector<FT_SPEC> items;
  for (u32 k = 0; k < n; ++k)
    if (specs[k].name[0] && specs[k].name[1] != '.') items.push_back(specs[k]);
  if (specs) MEM_DISPOSE_PTR(&specs);
  std::sort(items.begin(), items.end(), by_name);
  FT_SPEC target = dst;
  // Saved only under a free name: a movie another task or machine put there meanwhile stays.
  QT_MOVIE *wrap = QT_MOVIE_NEW(&target, kQT_MOVIE_NEW_NAME | RLN_PROOF_MOVIE_FLAGS(p));
  if (!wrap) {
    *line = "Wrapped Movie Could Not Be Created";
    *place = dst;
    return Wrapped::kFailed;
  }
  std::vector<u32> ids;
  Wrapped result = Wrapped::kDone;
  u32 wrapped = 0;
  for (FT_SPEC &item : items) {
    const u32 format = DEF_FILEFORMATS_DETECT(&item, nullptr);
    if (format != kMovieFormat && format != FOURCC("dvc!")) continue;
    // A raw DV clip opens as a movie of its own frames (the toolbox imports it).
    QT_MOVIE *m = QT_MOVIE_OPEN(&item, 0);
    if (!m) {
      *place = item;
      if (quiet_for(item, quietSeconds)) {
        *line = "Folder Wrap Movie Does Not Open";
        result = Wrapped::kFailed;
      } else {
        result = Wrapped::kRetry;  // it may still be arriving: wrapped again later
      }
      break;
    }
    const bool ok = append_item(wrap, m, &ids, keepTimecode);
    QT_MOVIE_DISPOSE(&m);
    if (!ok) {
      *line = "Folder Wrap Append Failed";
      *place = item;
      result = Wrapped::kFailed;
      break;
    }
    ++wrapped;
  }
  if (result == Wrapped::kDone && wrapped == 0) {
    *line = "Folder Wrap Found No Movies";
    *place = folder;
    result = Wrapped::kFailed;
  }
  if (result == Wrapped::kDone && !QT_MOVIE_SAVE(wrap)) {
    *line = "Wrapped Movie Could Not Be Saved";
    *place = dst;
    result = Wrapped::kFailed;
  }
  if (!RLN_PROOF_NOTE_MOVIE(t, false, wrap)) result = Wrapped::kFailed;  // the task knows why
  // Nothing stands under the name unless the save put it there whole: a failed wrap leaves
  // no movie, and a movie that is there now is another's.
  QT_MOVIE_DISPOSE(&wrap);
  return result;
}

// The movie a folder is wrapped into: its name + ".mov" (within 63 characters) in the folder
// that holds it.
constexpr size_t kWrapNameKept = 59;

FT_SPEC wrap_movie_of(const FT_SPEC &drop, ConstStringPtr folderName) {
  std::string name = text(folderName);
  if (name.size() > kWrapNameKept) name.resize(kWrapNameKept);
  Str255 movieName;
  pstr::set(movieName, name + ".mov");
  return in_folder(drop, movieName);
}


// True when the movie refers to a clip that lies in the folder (folder form: its own id).
bool refers_into(const FT_SPEC &movie, const FT_SPEC &folder) {
  FT_SPEC *refs = nullptr;
  s16 count = 0;
  if (!QX_FS_OBJ_EXISTS(&movie) || !QT_MOVIE_ANALYZE_IS_WRAPPER(&movie, nullptr, &refs, &count)) return false;
  bool into = false;
  for (s16 r = 0; r < count && !into; ++r) into = refs[r].vRefNum == folder.vRefNum && refs[r].parID == folder.parID;
  if (refs) MEM_DISPOSE_PTR(&refs);
  return into;
}

}  // namespace

// ---- "Wrapping" ------------------------------------------------------------------------------

void rln_pipeline::step_wrapping(RLN_TASK *t, const RLN_PRESET *p) {
  arm(t, 0, 1);
  mark_dirty(t);
  if (!p) return set_state(t, kRLN_STATE_ERROR);
  FT_SPEC folder = parent_of(&t->source), drop{};
  if (!QX_FS_OBJ_EXISTS(&folder) || !QX_FS_OBJ_GET_PARENT(&folder, &drop))
    return fail(t, "File Not Found!", t->source.name, kRLN_CAUSE_SOURCE);
  const FT_SPEC dst = wrap_movie_of(drop, t->source.name);
  if (t->source.name[0] > kWrapNameKept) log_renamed(t, "Wrapped Movie Name Cut", dst.name);
  // An existing movie of that name is not ours: nothing is written, moved or registered.
  if (QX_FS_OBJ_EXISTS(&dst)) {
    t->destination = dst;
    return fail(t, "Destination Allready Exists", dst.name, kRLN_CAUSE_EXISTS);
  }
  std::string line;
  FT_SPEC place = dst;
  switch (wrap_folder(t, p, folder, dst, &line, &place)) {
    case Wrapped::kRetry:
      log_line("Folder Wrap Waits for a Movie", 0, place.name);
      arm(t, 0, gRLNDATA->timings[RLN_TIMING_FOLDER_WRAP_RETRY]);
      return set_state(t, kRLN_STATE_CHECKING_SIZE);
    case Wrapped::kFailed:
      if (line == "Wrapped Movie Could Not Be Saved" && QX_FS_OBJ_EXISTS(&dst)) {
        // Another movie took the name while this one was made.
        t->destination = dst;
        return fail(t, "Destination Allready Exists", dst.name, kRLN_CAUSE_EXISTS);
      }
      if (output_differed(t, kRLN_STATE_WRAPPING)) return;
      // A damaged movie, or no movie at all: the folder's content has to change.
      return fail(t, line.c_str(), place.name, line == "Folder Wrap Append Failed" || line == "Wrapped Movie Could Not Be Saved"
                                                   ? kRLN_CAUSE_OUTPUT
                                                   : kRLN_CAUSE_SOURCE);
    case Wrapped::kDone: break;
  }
  FT_SPEC movie = dst;
  DEF_FILEFORMATS_CONFORM(kMovieFormat, &movie, 0);
  t->destination = movie;
  DEF_DATADESCRIPTION desc;
  DEF_DATADESCRIPTION_CLEAR(&desc);
  if (!DFF_DESCRIBE(&movie, 0, &desc)) return fail(t, "Destination File is Bad format", movie.name, kRLN_CAUSE_OUTPUT);
  t->resultDesc = desc;
  to_registration(t, p);
}


// A wrap's movie refers to the folder's clips, so the folder stays; once its task has left,
// the scan finds it again. It is not offered again while its movie stands beside it and
// refers into it, or stands in destination folder 1 (where it was moved; its references
// are not followed there) and was written no earlier than the folder last changed.
bool _VEXA_RLN_FOLDER_WRAPPED(const FT_SPEC *folder, const RLN_PRESET *p) {
  if (!folder || !p || !folder->name[0]) return false;
  FT_SPEC self = parent_of(folder), drop{};
  QXT_TIME changed{};
  if (!QX_FS_OBJ_GET_PARENT(&self, &drop) || !QX_FS_OBJ_GET_PROPERTY(&self, kQX_FS_PROP_MODIFIED, &changed))
    return false;
  auto madeSince = [&](const FT_SPEC &movie) {
    QXT_TIME made{};
    return QX_FS_OBJ_GET_PROPERTY(&movie, kQX_FS_PROP_MODIFIED, &made) && QXT_AFTER(&made, &changed);
  };
  if (refers_into(wrap_movie_of(drop, folder->name), *folder)) return true;
  FT_SPEC dest{};
  return !(p->options & (kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_REGISTER_PRODUCTION)) && p->dest1[0] &&
         QX_FS_OBJ_OBJURL_TO_FSPEC(p->dest1, &dest, kQX_OBJURL_MUST_EXIST, 0) && madeSince(wrap_movie_of(dest, folder->name));
}
