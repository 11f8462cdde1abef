// Audio extraction of the movie toolbox stand-in: the sound of a movie's enabled sound tracks,
// mixed into one stream of linear PCM in the format the caller sets, read in order from a
// movie time the caller may move.
//
// Model:
// - Sources: every enabled track whose media is sound. Their samples are decoded here:
//   linear PCM ('twos', 'sowt', 'raw ', 'NONE', 'lpcm', 'in24', 'in32', 'fl32', 'fl64', 8 to 32
//   bits, either byte order) and DV audio ('dvca', whose samples are DV frames) through the
//   decoder the media layer installs (MOVIES_SET_DV_AUDIO_DECODER), since the DV frame
//   standard lives above this layer. A source of another format is silent.
// - Each source follows its track's edit list; sources of other rates are resampled
//   linearly; with all-channels-discrete off (the default) every source's channels are mixed
//   into the output channels (mono into both, the first two of more channels), summed and
//   clipped.
// - Output: interleaved signed integers (16 or 32 bits) or 32-bit floats, either byte order,
//   as the output description ('xaud', 'asbd') says; 48 kHz 16-bit stereo big-endian PCM by
//   default.
//
// One extraction is used by one thread at a time, with its movie. Calls answer a toolbox
// error code.
#pragma once

#include "movies.h"

struct MOVIE_AUDIO_EXTRACTION_REC;
using MovieAudioExtractionRef = MOVIE_AUDIO_EXTRACTION_REC *;

struct AudioStreamBasicDescription {
  double mSampleRate;
  u32 mFormatID;
  u32 mFormatFlags;
  u32 mBytesPerPacket;
  u32 mFramesPerPacket;
  u32 mBytesPerFrame;
  u32 mChannelsPerFrame;
  u32 mBitsPerChannel;
  u32 mReserved;
};

struct AudioBuffer {
  u32 mNumberChannels;
  u32 mDataByteSize;
  void *mData;
};

struct AudioBufferList {
  u32 mNumberBuffers;
  AudioBuffer mBuffers[1];
};

enum : u32 {
  kAudioFormatLinearPCM = FOURCC("lpcm"),
  kAudioFormatFlagIsFloat = 0x1,
  kAudioFormatFlagIsBigEndian = 0x2,
  kAudioFormatFlagIsSignedInteger = 0x4,
  kAudioFormatFlagIsPacked = 0x8,
};

enum : OSType {
  kQTPropertyClass_MovieAudioExtraction_Movie = FOURCC("xmov"),
  kQTPropertyClass_MovieAudioExtraction_Audio = FOURCC("xaud"),
  kQTMovieAudioExtractionMoviePropertyID_CurrentTime = FOURCC("time"),  // TimeRecord
  kQTMovieAudioExtractionMoviePropertyID_AllChannelsDiscrete = FOURCC("disc"),  // Boolean
  kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription = FOURCC("asbd"),
  kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout = FOURCC("clay"),
};

// FillBuffer's flags out: the end of the movie's sound was reached.
constexpr u32 kQTMovieAudioExtractionComplete = 0x1;
// Property sizes this stand-in answers and takes.
constexpr u32 kMOVIES_CHANNEL_LAYOUT_BYTES = 12;  // tag, bitmap, 0 channel descriptions

// Packed signed-integer PCM of the given rate, channels and bits, big-endian or not.
AudioStreamBasicDescription MOVIES_PCM_ASBD(double rate, u32 channels, u32 bits, bool big_endian);

// Starts an extraction at movie time 0. flags must be 0.
OSErr MovieAudioExtractionBegin(Movie movie, u32 flags, MovieAudioExtractionRef *outSession);
OSErr MovieAudioExtractionEnd(MovieAudioExtractionRef session);
OSErr MovieAudioExtractionGetPropertyInfo(MovieAudioExtractionRef session, OSType inPropClass, OSType inPropID,
                                          OSType *outPropType, u32 *outPropValueSize, u32 *outPropertyFlags);
// paramErr for a size that does not fit the property, or an output format this layer cannot
// write; the channel layout is stored big-endian as the sound description's is (tag, bitmap,
// count) and only its tag is kept.
OSErr MovieAudioExtractionGetProperty(MovieAudioExtractionRef session, OSType inPropClass, OSType inPropID,
                                      u32 inPropValueSize, void *outPropValueAddress, u32 *outPropValueSizeUsed);
OSErr MovieAudioExtractionSetProperty(MovieAudioExtractionRef session, OSType inPropClass, OSType inPropID,
                                      u32 inPropValueSize, const void *inPropValueAddress);
// Fills the first buffer with up to *ioNumberFrames frames (as many as its data size holds)
// from the current time on and advances it; *ioNumberFrames becomes the frames delivered and
// mDataByteSize their bytes. Past the end of the movie's sound *outFlags gets
// kQTMovieAudioExtractionComplete (frames delivered before the end still count).
OSErr MovieAudioExtractionFillBuffer(MovieAudioExtractionRef session, u32 *ioNumberFrames, AudioBufferList *ioData,
                                     u32 *outFlags);

// The DV audio decoder: the interleaved 16-bit samples (channels of the frame's first run,
// host order) of one DV frame, their count in *frames, their rate in *rate; false when the
// frame carries none. Null: 'dvca' sources are silent.
using MOVIES_DV_AUDIO_DECODER = bool (*)(const u8 *frame, u32 bytes, std::vector<s16> *interleaved, u32 *frames,
                                         u32 *channels, u32 *rate);
void MOVIES_SET_DV_AUDIO_DECODER(MOVIES_DV_AUDIO_DECODER decoder);
