// The folders a preset names, as the preset editor checks them at OK: what a typed text names
// (a path on disk or a location), making a folder that is missing, whether two folders are
// one or lie one inside the other, and what a drop folder already holds that its preset
// would take. A typed text names exactly that folder or nothing: a folder that is missing is
// never taken for one of its parents. Main thread only; no dialogs here (the editor asks).
#pragma once

#include <string>

#include "qx_types.h"

enum RLN_FOLDER_KIND : u8 {
  kRLN_FOLDER_THERE = 0,    // an existing folder
  kRLN_FOLDER_MISSING,      // nothing of that name; path says where it would be made
  kRLN_FOLDER_NOT_FOLDER,   // a file (or anything but a folder) has that name
  kRLN_FOLDER_UNREACHABLE,  // its volume or share is not there, or its path cannot be looked at
};

struct RLN_TYPED_FOLDER {
  RLN_FOLDER_KIND kind = kRLN_FOLDER_UNREACHABLE;
  std::string path;      // the folder's path on disk (as it would be, when missing)
  std::string location;  // what the preset stores: the typed location, or a typed path's location
};

// What a text typed into a folder field names: a path on disk ("/srv/in") or a location
// ("[f=in][v=Root][l=srv:in]").
RLN_TYPED_FOLDER RLN_TYPED_FOLDER_OF(const std::string &typed);
// A stored location as a folder field shows it: the path on disk of an existing folder of a
// local volume, else the location itself.
std::string RLN_FOLDER_SHOWN(const std::string &location);
// Makes a missing folder with its missing parents; on success the folder is there and
// location set. 0 or the errno of what could not be made.
int RLN_MAKE_TYPED_FOLDER(RLN_TYPED_FOLDER *folder);
// How two folders on disk meet (links resolved); apart when either cannot be resolved.
enum RLN_FOLDERS_MEET : u8 {
  kRLN_FOLDERS_APART = 0,
  kRLN_FOLDERS_SAME,
  kRLN_FOLDERS_SECOND_INSIDE,  // b lies inside a
  kRLN_FOLDERS_FIRST_INSIDE,   // a lies inside b
};
RLN_FOLDERS_MEET RLN_FOLDERS_MEETING(const std::string &a, const std::string &b);

// What a scan of the drop folder would take: files (folders for a folder-wrap preset), and
// whether any file among them is not a media file the program knows.
struct RLN_DROP_CONTENT {
  u32 items = 0;
  u32 notMedia = 0;  // 1 once one is found (the others are not looked at)
};
RLN_DROP_CONTENT RLN_DROP_FOLDER_CONTENT(const std::string &path, bool folders);
// More than this many items (or any file that is not media) asks before they are taken.
constexpr u32 kRLN_DROP_FEW_ITEMS = 5;
