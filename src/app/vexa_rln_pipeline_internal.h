// What the task pipeline's files share (vexa_rln_pipeline.cpp: the pass and the states up to
// the clean-up; vexa_rln_wrap.cpp: the folder wrap; vexa_rln_split.cpp: the split join): the
// log line, the task's state, timer and remark, the failure paths, and the folder forms.
//
// Main thread only, as the pass is.
#pragma once

#include <string>

#include "def_datadescription.h"
#include "pstr.h"
#include "vexa_rln.h"

namespace rln_pipeline {

constexpr u32 kMovieFormat = FOURCC("MooV");

// Log lines of the pipeline: kind information, code -1 for failures and 0 for notes.
void Log(const std::string &text, s32 code, ConstStringPtr place);
void Dirty();  // the list has changed and is saved by the next save
void SetState(RLN_TASK *t, u16 state);
void Arm(RLN_TASK *t, s32 ticks, s32 seconds);  // the task's next step is due then
void ArmNextStep(RLN_TASK *t);
void FinishAfter(RLN_TASK *t, u32 seconds);
void SaveNow();
bool SameTime(const QXT_TIME &a, const QXT_TIME &b);
bool DataSize(const FT_SPEC *f, u64 *size);
FT_SPEC ParentOf(const FT_SPEC *f);
FT_SPEC InFolder(const FT_SPEC &folder, ConstStringPtr name);
DEF_DATADESCRIPTION Desc(const u8 *stored);
void Remark(RLN_TASK *t, const std::string &text);

// This machine's work folder: its name, and whether the file lies in it.
void WorkFolderName(ConstStringPtr rlnId, StringPtr out);
bool InWorkFolder(const FT_SPEC *file, ConstStringPtr rlnId);

// The ends of an output: failed (the task goes to "Error" with the cause), its second copy
// failed (the source stays), ended inside the step, checked and on to registration.
void Fail(RLN_TASK *t, const char *line, ConstStringPtr place, u8 cause = kRLN_CAUSE_OUTPUT);
void BackupFailed(RLN_TASK *t, ConstStringPtr place);
void OperationEnded(RLN_TASK *t);
void ToRegistration(RLN_TASK *t, const RLN_PRESET *p);

// "Wrapping": the folder's movies wrapped into one movie (vexa_rln_wrap.cpp); runs also
// without a preset, to end the task.
void StepWrapping(RLN_TASK *t, const RLN_PRESET *p);

// The split join of container 4 (vexa_rln_split.cpp): started from "Ready", and the second
// pass that it has none.
void StartSplit(RLN_TASK *t, const RLN_PRESET *p, const FT_SPEC &dst);
void SplitSecondPass(RLN_TASK *t);

}  // namespace rln_pipeline
