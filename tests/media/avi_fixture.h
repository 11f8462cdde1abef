// A small writer of DV in AVI for the tests, with its own byte writer: type 1 ('iavs'), and
// type 2 ('vids') files with a PCM stream header, and the faults a damaged file carries
// (an index that claims more than the file holds, more index entries than frames).
#pragma once

#include <string>
#include <vector>

namespace avi_test {

inline void le32(std::string &s, unsigned v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
inline void le16(std::string &s, unsigned v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
inline std::string chunk(const std::string &id, const std::string &data) {
  std::string s = id;
  le32(s, unsigned(data.size()));
  s += data;
  if (data.size() % 2) s += '\0';
  return s;
}
inline std::string list(const std::string &type, const std::string &body) { return chunk("LIST", type + body); }

struct AviSpec {
  std::vector<std::string> frames;
  std::string type = "vids";     // 'iavs': type 1
  std::string handler = "dvsd";
  unsigned totalFrames = 0;      // 0: the number of frames
  unsigned audioRate = 0;        // a PCM stream header at this rate; 0: none
  unsigned extraEntries = 0;     // index entries after the frames' (naming the last frame)
  unsigned idx1Claim = 0;        // the size "idx1" claims; 0: its true size
};

inline std::string make_avi(const AviSpec &a) {
  const unsigned frame = a.frames.empty() ? 0 : unsigned(a.frames[0].size());
  std::string avih;
  le32(avih, 40000);  // microseconds per frame
  le32(avih, 0);
  le32(avih, 0);
  le32(avih, 0x10);   // has an index
  le32(avih, a.totalFrames ? a.totalFrames : unsigned(a.frames.size()));
  le32(avih, 0);
  le32(avih, a.audioRate ? 2 : 1);
  le32(avih, frame);
  le32(avih, 720);
  le32(avih, 576);
  avih.append(16, '\0');
  std::string strh = a.type + a.handler;
  while (strh.size() < 36) strh += '\0';
  le32(strh, frame);
  strh.append(56 - strh.size(), '\0');
  std::string hdrl = chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", std::string(32, '\0')));
  if (a.audioRate) {
    std::string ah = "auds";
    ah.append(52, '\0');
    std::string wf;
    le16(wf, 1);
    le16(wf, 2);
    le32(wf, a.audioRate);
    le32(wf, a.audioRate * 4);
    le16(wf, 4);
    le16(wf, 16);
    hdrl += list("strl", chunk("strh", ah) + chunk("strf", wf));
  }
  std::string movi;
  std::vector<unsigned> offsets;
  for (const std::string &f : a.frames) {
    offsets.push_back(unsigned(4 + movi.size()));  // from the list type, at the chunk header
    movi += chunk("00dc", f);
  }
  std::string idx;
  auto entry = [&](size_t i) {
    idx += "00dc";
    le32(idx, 0x10);
    le32(idx, offsets[i]);
    le32(idx, unsigned(a.frames[i].size()));
  };
  for (size_t i = 0; i < a.frames.size(); ++i) entry(i);
  for (unsigned i = 0; i < a.extraEntries && !a.frames.empty(); ++i) entry(a.frames.size() - 1);
  std::string idx1 = chunk("idx1", idx);
  if (a.idx1Claim) {
    idx1 = "idx1";
    le32(idx1, a.idx1Claim);
    idx1 += idx;
  }
  std::string body = "AVI " + list("hdrl", hdrl) + list("movi", movi) + idx1;
  std::string riff = "RIFF";
  le32(riff, unsigned(body.size()));
  return riff + body;
}

}  // namespace avi_test
