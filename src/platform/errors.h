// Platform error codes of the file and resource stand-ins, with the platform's values (noErr,
// paramErr and memFullErr are in qx_types.h). One name per code: a stand-in answers these,
// never a private copy of one.
#pragma once

#include "qx_types.h"

constexpr OSErr unimpErr = -4;
constexpr OSErr dirFulErr = -33;
constexpr OSErr dskFulErr = -34;
constexpr OSErr nsvErr = -35;  // no such volume
constexpr OSErr ioErr = -36;
constexpr OSErr bdNamErr = -37;  // bad name
constexpr OSErr fnOpnErr = -38;  // fork not open
constexpr OSErr eofErr = -39;
constexpr OSErr posErr = -40;
constexpr OSErr tmfoErr = -42;  // too many open files
constexpr OSErr fnfErr = -43;  // file not found
constexpr OSErr wPrErr = -44;  // volume locked by hardware
constexpr OSErr fLckdErr = -45;  // file locked
constexpr OSErr vLckdErr = -46;  // volume locked by software (read-only mount)
constexpr OSErr fBsyErr = -47;  // busy: folder not empty, item open, mount point
constexpr OSErr dupFNErr = -48;  // name already exists
constexpr OSErr opWrErr = -49;  // already open for writing
constexpr OSErr rfNumErr = -51;  // bad fork reference
constexpr OSErr volOffLinErr = -53;
constexpr OSErr permErr = -54;  // permission denied
constexpr OSErr wrPermErr = -61;
constexpr OSErr dirNFErr = -120;  // folder not found
constexpr OSErr badMovErr = -122;  // move into itself
constexpr OSErr notAFileErr = -1302;
constexpr OSErr diffVolErr = -1303;
constexpr OSErr errFSNotAFolder = -1407;
constexpr OSErr errFSNoMoreItems = -1417;
// Drag stand-in.
constexpr OSErr badDragRefErr = -1850;
constexpr OSErr badDragItemErr = -1851;
constexpr OSErr badDragFlavorErr = -1852;
constexpr OSErr duplicateFlavorErr = -1853;
constexpr OSErr cantGetFlavorErr = -1854;
