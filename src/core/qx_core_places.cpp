// The one table of the steps behind the reporting routines' code names.
#include "qx_core_places.h"

#include "pstr.h"
#include "qx_str.h"

namespace {

// Turns the code name a routine reports as a message's where into something a reader understands.
// QX_CORE_PLACE_WORDS looks a name up in the constant table, and QX_CORE_PLACE_SHOWN builds on it
// to choose between the task's preset, the table's words and the where as it was stored. The
// message centre uses the lookup when a message is queued, to decide whether the thread's subject
// applies, and both functions again when it writes the outputs. Nothing here changes at run time,
// so lookups from several threads need no lock.
struct Step {
  std::string_view codeName;
  const char *words;
};

// Every code name a layer passes as a message's where. A clip's or file's name never matches:
// only these exact names are replaced.
constexpr Step kSteps[] = {
    // the pipeline and its servers
    {"VEXATV_REMOTE_CREATE_CLIP", "Registration @ Playout"},
    {"_VEXATV_REMOTE_ENG_STATUS", "Playout Connection"},
    {"MPR_DEVICE_PICKER", "Media Server Choice"},
    {"MPR_CHOOSE_CLIP", "Media Server Clips"},
    {"RTC", "Station Clock"},
    // files and folders
    {"FT_COPY", "Copy"},
    {"FT_DELETE", "Delete"},
    {"FT_AFP_MOUNT_VOLUME", "Server Volume Mount"},
    {"QX_FS_FILE_OPEN", "File Open"},
    {"QX_FS_FILE_OPEN_PATH", "File Open"},
    // movies and transfers
    {"QT_MOVIE_NEW", "Movie Open"},
    {"QT_MOVIE_SAVE", "Movie Save"},
    {"_QX_QT_TASK_DO_SAVE", "Movie Save"},
    {"_QX_QT_CREATE_BG_MEDIA", "Movie Playback"},
    {"QXQT", "Movie Playback"},
    {"DFF", "Movie Reading"},
    // the network and the packet links
    {"CLS_CLIENT_SYNC_RETRIEVE", "Server Request"},
    {"CLS_SERVER_INIT", "Server Start"},
    {"CLS_PIPE_ADSP_INIT", "AppleTalk Link"},
    {"CLS_PAD_CHECK", "Packet Link"},
    {"CLS_PAD_PRIVATE", "Packet Link"},
    {"CLS_PROCESS_PIPE_IN_PACKETS", "Packet Link: Receiving"},
    {"_CLS_PROCESS_PIPE_IN_COMPLETE", "Packet Link: Receiving"},
    {"_CLS_PROCESS_PIPE_IN_NEW_PACKET", "Packet Link: Receiving"},
    {"CLS_PROCESS_PIPE_OUT_PACKETS", "Packet Link: Sending"},
    {"CLS_DNR_IDLE", "Name Lookup"},
    {"CLS_DNR_CACHE_READ", "Name Lookup Cache"},
    {"CLS_DNR_CACHE_WRITE", "Name Lookup Cache"},
    {"C_MODEM_CONNECT", "Modem Connection"},
    {"OT_EAR_CREATE", "Network Listener"},
    {"OT_EAR_KILL", "Network Listener"},
    {"_OT_EAR_HANDLE_EVENT", "Network Listener"},
    {"OT_PEER_CREATE", "Network Connection"},
    {"OT_PEER_CONNECT", "Network Connection"},
    {"OT_PEER_DESTROY", "Network Connection"},
    {"OT_PEER_HANDLE_EVENT", "Network Connection"},
    {"OT_PEER_IDLE", "Network Connection"},
    {"OT_PEER_NOTIFY", "Network Connection"},
    {"OT_PEER_WRITE", "Network Connection"},
    // the program's own machinery
    {"QX_CORE_MESSAGE", "Messages"},
    {"QX_ASYNC_MUTEX_CREATE", "Background Tasks"},
    {"QX_ASYNC_ABORT", "Background Tasks"},
    {"_QX_ASYNC_REMOVE", "Background Tasks"},
    {"QX_ASYNC_THREAD_KILL", "Background Tasks"},
    {"SMPTE_SET_FORMAT", "Timecode"},
    {"SMPTE_TIME2FRAMES_WF", "Timecode"},
    {"QXT_STRING_TO_QXT_RFC822", "Date Reading"},
    {"QX_PROC_LAUNCH", "Program Launch"},
    {"_QX_PROC_MAC_LAUNCH_DOC_WITH_APP", "Program Launch"},
    {"_QX_PROC_MAC_LAUNCH_OR_PRINT_DOC", "Program Launch"},
    {"DUMP_DATA", "Data Dump"},
    {"GETRESSTR", "Program Resources"},
    {"GET_RESOURCE", "Program Resources"},
    {"MEM_ARRAY2LL", "Memory"},
    {"MEM_LL2ARRAY", "Memory"},
    {"MEM_DB_ADD_AT_END", "Memory"},
    {"MEM_DB_ADD_INSERT", "Memory"},
    {"MEM_DB_DELETE_BY_INDEX", "Memory"},
    {"MEM_DISPOSE_PTR", "Memory"},
    {"MEM_INSERT_DATA", "Memory"},
    {"MEM_LLD_CREATE_BEFORE", "Memory"},
    {"MEM_LLD_CREATE_END", "Memory"},
    {"MEM_LLD_LINK_INSERT", "Memory"},
    {"MEM_SET_SIZE_PTR", "Memory"},
    {"MEM_OBJ_NEW", "Memory"},
    {"MEM_OBJ_POOL_CREATE", "Memory"},
    {"MEM_POOL_FREE", "Memory"},
    {"MEM_RLE_DECODE", "Memory"},
    // windows and their controls
    {"GDI_KILL", "Drawing"},
    {"GDI_CHECKGDI", "Drawing"},
    {"QX_DRAG_ADD_ELEMENT_FLAVOR", "Drag and Drop"},
    {"_QX_DRAG_DROP_PATHS", "Drag and Drop"},
    {"_QX_PANE_WIND_CONTAINER_EVENTS", "Window Panes"},
    {"_QX_VIEW_LAYER_ADD", "Window Layers"},
    {"_QX_VIEW_LAYER_GET_TABLE", "Window Layers"},
    {"_QX_APBE_EDIT_CO_HOOK", "Appearance Settings"},
    {"QX_APBE_READ", "Appearance Settings"},
    {"QX_MACRO_LOAD", "Macros"},
    {"N_RV_SETMAX", "List"},
    {"N_TN_INIT_EXTENDED", "Text Field"},
    {"N_TN_SETTEXT", "Text Field"},
    {"N_QX_HANDLE", "Colour Picker"},
    {"N_QX_DROP", "Colour Picker"},
    {"QX_STDPANE_EDIT_CAL_CREATE", "Calendar"},
    {"QX_STDPANE_EDIT_QXTSLOT_CREATE", "Time Slots"},
    {"QXS_PRESETS_LOAD", "Time Slots"},
};

}  // namespace

// Answers a string literal that the caller never frees, or null when the name has no row. Null
// also carries meaning for the callers: QX_CORE_MESSAGE_TAGGED then leaves the thread's subject
// off the message, and write_entry leaves the journal's func empty. Removing or misspelling a row
// therefore changes more than the wording.
const char *QX_CORE_PLACE_WORDS(std::string_view codeName) {
  // The comparison covers the whole name and its case: "FT_COPY" gives "Copy", while "ft_copy" or
  // "FT_COPY 2" finds nothing.
  for (const Step &s : kSteps)
    if (s.codeName == codeName) return s.words;
  return nullptr;
}

// With the where "FT_COPY", a preset "News" gives "News", and no preset gives "Copy"; a where such
// as "clip.mov" comes out unchanged whatever the tags hold. An unmatched where can be up to 255
// characters long, so out needs the room of a Str255.
void QX_CORE_PLACE_SHOWN(ConstStringPtr where, const QX_MSG_TAGS *tags, StringPtr out) {
  // A null where becomes an empty name, which no row matches, so out ends up empty and the line
  // builders leave the where part out.
  const std::string_view stored = where ? pstr::view(where) : std::string_view{};
  const char *words = QX_CORE_PLACE_WORDS(stored);
  if (!words) {
    pstr::set(out, stored);
    return;
  }
  // Tags may be null or carry an empty preset; both fall back to the table's words.
  if (tags && tags->preset[0])
    STR_COPY(out, tags->preset);
  else
    pstr::set(out, words);
}
