// FFmpeg's libraries (libavutil, libswresample, libswscale, libavcodec, libavformat), loaded
// when first called instead of with the program: with what they depend on they are some 130
// shared objects, whose loading, relocation and constructors took most of the program's start
// (80 ms of 150 under load), while only a translation, a movie's pictures or an image
// compression ever needs them.
//
// Model: the FFmpeg functions the program calls are defined in av_libs.cpp under FFmpeg's own
// names and declarations, so callers include FFmpeg's headers and call it as usual. The first
// call, from any thread, loads the five libraries (the ones of the major versions the headers
// name) while other first callers wait; later calls go straight through. When a library or one
// of its functions cannot be had, the reason is reported once (AV_SET_REPORT_PROC) and every
// call answers as FFmpeg answers a failure: null, AVERROR(ENOSYS), or nothing done, so the
// callers' own failure paths take over and the program goes on without FFmpeg.
//
// Threads: any.
#pragma once

#include <string>

#include "qx_types.h"

// Threads a decoder or encoder of the program's gets (its thread_count); the movie toolbox's
// decoding ahead of intra pictures has its own count. FFmpeg's own choice, one a core (16
// here), woke most of them for little work on every picture: drawing 1000 DV frames on slice
// threads took 2.9 s of CPU so and 2.0 s with four (and less time), a translation of MPEG-2
// into DV 1.25 times ffmpeg's CPU and 1.07 times with four.
constexpr int kAV_CODEC_THREADS = 4;

// Loads the libraries when that was not tried yet; true when they are there. *why gets the
// reason otherwise.
bool AV_LOAD(std::string *why = nullptr);

// Where the load failure goes (once per load tried), from the thread that first called. The
// GUI layer installs one that logs it; without one it goes to standard error.
typedef void (*AV_REPORT_PROC)(const char *text, const std::string &why);
void AV_SET_REPORT_PROC(AV_REPORT_PROC proc);

// Test seam: how one library is opened, by its file name ("libavcodec.so.59"); null opens it
// with the system's loader. An open proc answers the library's handle, or null with the reason
// in *why. Setting it forgets the result of an earlier load (libraries already open stay open),
// so the next call loads again through it; only while no other thread calls FFmpeg.
typedef void *(*AV_OPEN_PROC)(const char *file, std::string *why);
void AV_SET_OPEN_PROC(AV_OPEN_PROC proc);
// The system loader's open, for an open proc that fails only some libraries.
void *AV_OPEN_LIBRARY(const char *file, std::string *why);
