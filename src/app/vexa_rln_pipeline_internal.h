// What the task pipeline's files share (vexa_rln_pipeline.cpp: the pass and the states up to
// the output; vexa_rln_pipeline_end.cpp: the result check, the clean-up, the retry and the
// registrations; vexa_rln_wrap.cpp: the folder wrap; vexa_rln_split.cpp: the split join): the
// log line, the task's state, timer and remark, the failure paths, and the folder forms.
//
// Main thread only, as the pass is.
#pragma once

#include <string>
#include <vector>

#include "def_datadescription.h"
#include "pstr.h"
#include "qx_core_error.h"
#include "vexa_rln.h"

namespace rln_pipeline {

constexpr u32 kMovieFormat = FOURCC("MooV");
constexpr u32 kDoneSeconds = 14400;  // a Done task stays listed four hours

// Log lines of the pipeline: kind information, code -1 for failures and 0 for notes.
void log_line(const std::string &text, s32 code, ConstStringPtr place);
// A line about a task: tagged with its clip, preset and state (the journal's fields); the
// place is the source's name unless given. The state is the one the line tells of.
void log_task_line(const RLN_TASK *t, const std::string &text, s32 code, ConstStringPtr place, u16 state);
void log_task_line(const RLN_TASK *t, const std::string &text, s32 code);  // at the source, its state
// The journal's fields of a task in the state given: its clip, preset and state.
QX_MSG_TAGS task_tags(const RLN_TASK *t, u16 state);
// "<why>: <name used>" at the source's name, for a destination named other than its source.
void log_renamed(const RLN_TASK *t, const std::string &why, ConstStringPtr used);
void mark_dirty(RLN_TASK *t);  // the task has changed and is saved by the next save
void set_state(RLN_TASK *t, u16 state);
void arm(RLN_TASK *t, s32 ticks, s32 seconds);  // the task's next step is due then
void arm_from_pass(RLN_TASK *t, s32 seconds);   // due that long after the running pass began
void arm_next_step(RLN_TASK *t);
void next_step(RLN_TASK *t, u16 state);  // on to state, due after the step interval
void finish_after(RLN_TASK *t, u32 seconds);
void save_now();
bool same_time(const QXT_TIME &a, const QXT_TIME &b);
bool data_size(const FT_SPEC *f, u64 *size);
FT_SPEC parent_of(const FT_SPEC *f);
FT_SPEC in_folder(const FT_SPEC &folder, ConstStringPtr name);
void set_remark(RLN_TASK *t, const std::string &text);

// This machine's work folder: its name, and whether the file lies in it.
void work_folder_name(ConstStringPtr rlnId, StringPtr out);
bool in_work_folder(const FT_SPEC *file, ConstStringPtr rlnId);

// The ends of an output: failed (the task goes to "Error" with the cause), its second copy
// failed (the source stays), ended inside the step, checked and on to registration.
void fail(RLN_TASK *t, const char *line, ConstStringPtr place, u8 cause = kRLN_CAUSE_OUTPUT);
// A failed copy into folder 2 whose cause can be over (kRLN_CAUSE_SOURCE: never) is tried
// again, once the main one is done, when it is.
void backup_failed(RLN_TASK *t, ConstStringPtr place, u8 cause = kRLN_CAUSE_SOURCE);
void operation_ended(RLN_TASK *t);
void to_registration(RLN_TASK *t, const RLN_PRESET *p);

// The names of one output (vexa_rln_names.cpp). Every file it takes a name for: the
// destination, and for a wrapped format its component files, whose cut names take the next
// mark while another output's file holds them.
std::vector<FT_SPEC> output_names(const RLN_TASK *t, const FT_SPEC &dst, u32 format);
// The files a movie there refers to (none for a file that is no movie): with the movie, the
// output that one under the same name replaces.
std::vector<FT_SPEC> files_of_movie(const FT_SPEC &movie);
// A file the task noted as its own before it took its name (by identity, never by name).
bool own_file(const RLN_TASK *t, const FT_SPEC &f);
void note_written(RLN_TASK *t, u64 device, u64 inode);
void note_written_file(RLN_TASK *t, const FT_SPEC &f);
void forget_written(RLN_TASK *t);  // a new output begins
// The first file of the set that stands under its name and is not the task's own.
bool name_of_another(const RLN_TASK *t, const std::vector<FT_SPEC> &names, FT_SPEC *taken);
// The task's own files under names of the set (an interrupted run's) removed for the retry.
void remove_own_files(RLN_TASK *t, const std::vector<FT_SPEC> &names);
// The whole set of names free once the task's own files are gone.
bool set_free(RLN_TASK *t, const FT_SPEC &dst, u32 format);

// The temporaries that ended runs of the program left in a destination folder (and its
// media folders) removed, the first time the folder is used in this run.
void remove_dead_temporaries(const FT_SPEC &folder);

// "Wrapping": the folder's movies wrapped into one movie (vexa_rln_wrap.cpp); runs also
// without a preset, to end the task.
void step_wrapping(RLN_TASK *t, const RLN_PRESET *p);
// An output read back unequal to what was written (t->differs): made once more from the state
// `again` under the same names, and a second time an error that keeps the source. False when
// none differed.
bool output_differed(RLN_TASK *t, u16 again = kRLN_STATE_READY);

// The output's side of a task, as the later states read it: the destination of the running
// pass, the preset's wrapped format, the name the output takes, a stored folder resolved, and
// whether a destination's folder has room for so many bytes and takes a new file.
FT_SPEC *pass_destination(RLN_TASK *t);
u32 wrap_format(const RLN_PRESET *p);
ConstStringPtr output_name(const RLN_TASK *t);
bool resolve_folder(const char *url, FT_SPEC *folder);
bool room_on(const FT_SPEC &dst, u64 bytes);
bool can_write(const FT_SPEC &dst);
// The preset's main output is a byte copy of the source.
bool main_is_byte_copy(const RLN_PRESET *p);
// A movie that refers to media files other than itself.
bool refers_other_files(const FT_SPEC *file);

// The states after the output (vexa_rln_pipeline_end.cpp), and a task begun again from the
// start.
void step_check_result(RLN_TASK *t, const RLN_PRESET *p);
void step_done(RLN_TASK *t, const RLN_PRESET *p);
void step_error(RLN_TASK *t, const RLN_PRESET *p);
void step_reg_playout(RLN_TASK *t, const RLN_PRESET *p);
void step_reg_production(RLN_TASK *t, const RLN_PRESET *p);
void start_again(RLN_TASK *t);

// The split join of container 4 (vexa_rln_split.cpp), started from "Ready".
void start_split(RLN_TASK *t, const RLN_PRESET *p, const FT_SPEC &dst);

// A task whose preset is gone waits where it is and says so once; found again, it goes on.
void mark_preset_gone(RLN_TASK *t, bool gone);

// The pass's schedule (vexa_rln_schedule.cpp): a pass takes the tasks whose time has come, in
// list order, and hands each back once stepped; a task changed outside its own step (a copy's
// hook, a reset) is touched, and placed again at the next pass.
struct SchedulePass {
  struct Due {
    RLN_TASK *task;
    u64 serial;
  };
  std::vector<Due> due;
  size_t next = 0;
};
void schedule_touch(RLN_TASK *t);
u8 schedule_begin_pass(RLN_DATA *d, SchedulePass *pass);  // answers the busy byte
RLN_TASK *schedule_next(RLN_DATA *d, SchedulePass *pass);  // null: the pass is over
void schedule_stepped(RLN_DATA *d, RLN_TASK *t);
void schedule_end_pass(RLN_DATA *d, SchedulePass *pass);

}  // namespace rln_pipeline
