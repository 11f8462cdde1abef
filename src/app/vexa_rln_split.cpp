// The split join (container 4): a picture movie and its two audio files, "<name>.A1.wav" and
// "<name>.A2.wav", moved into the destination folder and joined there into one movie that
// refers to them; a join that fails puts every file back under its own name.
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

constexpr const char *kSplitAudio[2] = {".A1.wav", ".A2.wav"};

// The name without its extension (the text after its last dot).
std::string without_extension(ConstStringPtr name) {
  std::string n = text(name);
  const size_t dot = n.rfind('.');
  return dot == std::string::npos || dot == 0 ? n : n.substr(0, dot);
}

// The moves the join made, undone in reverse order when it fails: nothing is left half-joined
// and every file goes back under its own name.
struct SplitMoves {
  struct move_file {
    FT_SPEC now, was;
  };
  std::vector<move_file> done;

  // Moves the file into the folder under name; a name that is taken is never written over.
  bool move_file(const FT_SPEC &file, const FT_SPEC &folder, const std::string &name, FT_SPEC *now) {
    Str255 n;
    pstr::set(n, name);
    *now = in_folder(folder, n);
    if (QX_FS_OBJ_FSPEC_EQUAL(&file, now)) return true;  // already there
    if (QX_FS_OBJ_EXISTS(now) || !QX_FS_OBJ_MOVE(&file, &folder, n, 0)) return false;
    done.push_back({*now, file});
    return true;
  }
  void undo() {
    for (auto k = done.rbegin(); k != done.rend(); ++k) {
      FT_SPEC back = parent_of(&k->was);
      if (!QX_FS_OBJ_MOVE(&k->now, &back, k->was.name, 0)) log_line("Split File Not Put Back", -1, k->now.name);
    }
    done.clear();
  }
};

// The audio file of the clip: in the source's folder, or, for a source moved into the work
// folder, in the drop folder that holds the work folder.
bool find_audio(const RLN_TASK *t, const RLN_PRESET *p, const std::string &name, FT_SPEC *out) {
  Str255 n;
  pstr::set(n, name);
  FT_SPEC folder = parent_of(&t->source);
  *out = in_folder(folder, n);
  if (QX_FS_OBJ_EXISTS(out)) return true;
  FT_SPEC drop{};
  if (!in_work_folder(&t->source, p->rlnId) || !QX_FS_OBJ_GET_PARENT(&folder, &drop)) return false;
  *out = in_folder(drop, n);
  return QX_FS_OBJ_EXISTS(out);
}

// The first sound track of the audio file, moved into the destination folder as B + suffix,
// appended to the picture movie; false (with the line) when it is there but cannot be used.
bool join_audio(QT_MOVIE *movie, const FT_SPEC &audio, const FT_SPEC &folder, const std::string &name,
               SplitMoves *moves, const char **line, FT_SPEC *place) {
  FT_SPEC moved{};
  *place = audio;
  if (!moves->move_file(audio, folder, name, &moved)) {
    *line = "Split Audio File Could Not Be Moved";
    return false;
  }
  *place = moved;
  QT_MOVIE *wav = QT_MOVIE_OPEN(&moved, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  if (!wav) {
    *line = "Split Audio File Could Not Be Opened";
    return false;
  }
  const bool ok = QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, movie, (kQT_TRACK_SOUND << 16) | 1, nullptr, 0, 0, 0, 0, wav, 0,
                                              0, 0, 0, nullptr);
  QT_MOVIE_DISPOSE(&wav);
  if (!ok) *line = "Split Audio Could Not Be Joined";
  return ok;
}

// The picture movie, moved into the destination folder as B + ".v.mov", without its own sound
// and timecode, joined with the audio files and saved as the destination. False (with the
// line and place) after any failure; the caller then undoes the moves.
bool join_split(RLN_TASK *t, const RLN_PRESET *p, const FT_SPEC &dst, const std::vector<FT_SPEC> &audio,
                SplitMoves *moves, const char **line, FT_SPEC *place) {
  const FT_SPEC folder = parent_of(&dst);
  const std::string b = without_extension(dst.name);
  FT_SPEC picture{};
  *place = t->source;
  if (!moves->move_file(t->source, folder, b + ".v.mov", &picture)) {
    *line = "Split Movie Could Not Be Moved";
    return false;
  }
  *place = picture;
  QT_MOVIE *movie = QT_MOVIE_OPEN(&picture, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE | RLN_PROOF_MOVIE_FLAGS(p));
  if (!movie) {
    *line = "Split Movie Could Not Be Opened";
    return false;
  }
  QT_MOVIE_TRACK_REMOVE(movie, kQT_TRACK_SOUND << 16, 1);
  QT_MOVIE_TRACK_REMOVE(movie, kQT_TRACK_TIMECODE << 16, 1);
  bool ok = true;
  for (size_t k = 0; k < 2 && ok; ++k)
    if (audio[k].name[0]) ok = join_audio(movie, audio[k], folder, b + kSplitAudio[k], moves, line, place);
  if (ok) {
    QT_MOVIE_SET_NEW_FILE(movie, &dst);
    ok = QT_MOVIE_SAVE(movie);
    if (!ok) *line = "Split Movie Could Not Be Saved", *place = dst;
    if (!RLN_PROOF_NOTE_MOVIE(t, false, movie)) ok = false, *line = nullptr;  // said already
  }
  QT_MOVIE_DISPOSE(&movie);
  return ok;
}

}  // namespace

bool _VEXA_RLN_IS_SPLIT_AUDIO(ConstStringPtr name) {
  const std::string n = text(name);
  for (const std::string suffix : kSplitAudio)
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
  return false;
}

void rln_pipeline::start_split(RLN_TASK *t, const RLN_PRESET *p, const FT_SPEC &named) {
  FT_SPEC dst = named;
  DEF_FILEFORMATS_CONFORM(kDEF_FF_WRAPPED, &dst, 1);
  t->conformedFormat = kDEF_FF_WRAPPED;
  t->destination = dst;
  mark_dirty(t);
  const std::string s = without_extension(t->source.name), b = without_extension(dst.name);
  if (b.empty() || b.size() + 7 > 255) return fail(t, "Split Name Too Long", t->source.name, kRLN_CAUSE_SOURCE);
  // Every name the join takes is free, and no audio file is still being written, before
  // anything moves.
  const FT_SPEC folder = parent_of(&dst);
  for (const std::string &suffix : {std::string(".v.mov"), std::string(kSplitAudio[0]), std::string(kSplitAudio[1])}) {
    Str255 n;
    pstr::set(n, b + suffix);
    FT_SPEC taken = in_folder(folder, n);
    FT_SPEC own{};
    const bool ours = suffix != ".v.mov" && find_audio(t, p, s + suffix, &own) && QX_FS_OBJ_FSPEC_EQUAL(&own, &taken);
    if (QX_FS_OBJ_EXISTS(&taken) && !ours) {
      t->destination = taken;
      return fail(t, "Split Destination Name Taken", taken.name, kRLN_CAUSE_EXISTS);
    }
  }
  std::vector<FT_SPEC> audio(2, FT_SPEC{});
  for (size_t k = 0; k < 2; ++k) {
    u8 inUse = 0;
    if (!find_audio(t, p, s + kSplitAudio[k], &audio[k])) {
      audio[k] = FT_SPEC{};
    } else if (QX_FS_OBJ_GET_PROPERTY(&audio[k], kQX_FS_PROP_BUSY, &inUse) && inUse) {
      if (!(t->flags & kRLN_TASK_BUSY)) log_line("Split Waits for Its Audio File", 0, audio[k].name);
      t->flags |= kRLN_TASK_BUSY;
      mark_dirty(t);
      arm(t, 0, gRLNDATA->timings[RLN_TIMING_ACCESS_CHECK]);
      return;
    }
  }
  t->flags &= ~kRLN_TASK_BUSY;
  // A missing audio file leaves its track out, as before, but says so.
  for (size_t k = 0; k < 2; ++k) {
    if (audio[k].name[0]) continue;
    Str255 n;
    pstr::set(n, s + kSplitAudio[k]);
    log_line("Split Audio File Not Found", -1, n);
  }
  set_state(t, kRLN_STATE_COPYING);
  gRLNDATA->busy = 1;
  SplitMoves moves;
  const char *line = nullptr;
  FT_SPEC place{};
  if (!join_split(t, p, dst, audio, &moves, &line, &place)) {
    moves.undo();
    gRLNDATA->busy = 0;
    VEXA_RLN_IDLE_WAKE();
    if (output_differed(t)) return;
    return fail(t, line, place.name);
  }
  DEF_FILEFORMATS_CONFORM(kDEF_FF_WRAPPED, &dst, 0);  // type and creator of the saved movie
  operation_ended(t);
}
