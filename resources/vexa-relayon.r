// VEXA Relayon resource source, compiled at build time into "VEXA Relayon.rsrc" beside the
// program by vexa-rescomp (syntax: src/platform/res_compile.h).
//
//   resource 'STR#' (id, "name") { "entry 1", "entry 2", ... }   string list, 1-based entries
//   resource 'STR ' (id) { "one string" }      resource 'TEXT' (id) { "text" "joined" }
//   data 'type' (id) { $"hex bytes" "raw text" u16 1 s32 -2 pstring "x" ostype 'abcd' }
//
// Texts are UTF-8 here and stored as cp1252; an entry left "" is not used by the program.
// Numbers in the comments are the entry indexes that the code asks for.

// Text windows: default file name (6), save-changes question (13, 20) and caption (21), save
// prompt (19); page preview label (22).
resource 'STR#' (2000, "Text windows and printing") {
  /*  1 */ "",
  /*  2 */ "",
  /*  3 */ "",
  /*  4 */ "",
  /*  5 */ "",
  /*  6 */ "Untitled",
  /*  7 */ "",
  /*  8 */ "",
  /*  9 */ "",
  /* 10 */ "",
  /* 11 */ "",
  /* 12 */ "",
  /* 13 */ "Save the changes to \u{201C}",
  /* 14 */ "",
  /* 15 */ "",
  /* 16 */ "",
  /* 17 */ "",
  /* 18 */ "",
  /* 19 */ "Save the text as:",
  /* 20 */ "\u{201D} before closing?",
  /* 21 */ "Save Changes",
  /* 22 */ "Page "
}

// Tooltips of the row view's icon buttons A to D (1-4) and of the preferences' panel list (8).
// Each says what its icon shows: A adds (the "+" key presses it), B removes, C finds, D edits.
resource 'STR#' (2001, "Row view buttons") {
  /*  1 */ "Add a row",
  /*  2 */ "Remove the selected rows",
  /*  3 */ "Find rows",
  /*  4 */ "Edit the selected row",
  /*  5 */ "",
  /*  6 */ "",
  /*  7 */ "",
  /*  8 */ "Choose a settings page"
}

// Colour dialog prompt (1) and the field titles red, green, blue (2-4).
resource 'STR#' (2002, "Colour picker") {
  /*  1 */ "Choose a colour:",
  /*  2 */ "Red",
  /*  3 */ "Green",
  /*  4 */ "Blue"
}

// Standard button titles (8 default, 9 cancel), yes/no (10, 11); the appearance and behaviour
// editor: its title (18), page titles (12, 13, 17, 30, 37, 51), colour titles (14-16, 25-28),
// font labels (19, 23, 24, 44-46), the options box (20), the restart note (33), the slider
// captions (39-43), the block-size labels and units (47-50) and the version labels (52-56).
resource 'STR#' (2004, "Dialogs and settings") {
  /*  1 */ "",
  /*  2 */ "",
  /*  3 */ "",
  /*  4 */ "",
  /*  5 */ "",
  /*  6 */ "Note",
  /*  7 */ "Question",
  /*  8 */ "OK",
  /*  9 */ "Cancel",
  /* 10 */ "Yes",
  /* 11 */ "No",
  /* 12 */ "Colours",
  /* 13 */ "Behaviour",
  /* 14 */ "Base",
  /* 15 */ "Text",
  /* 16 */ "Disabled text",
  /* 17 */ "Application",
  /* 18 */ "Appearance and Behaviour",
  /* 19 */ "Interface font",
  /* 20 */ "Options",
  /* 21 */ "",
  /* 22 */ "",
  /* 23 */ "Button font",
  /* 24 */ "Text window font",
  /* 25 */ "Highlight",
  /* 26 */ "Field",
  /* 27 */ "Tooltip",
  /* 28 */ "Background",
  /* 29 */ "",
  /* 30 */ "Fonts",
  /* 31 */ "",
  /* 32 */ "",
  /* 33 */ "Some changes take effect when the program is started again.",
  /* 34 */ "",
  /* 35 */ "",
  /* 36 */ "",
  /* 37 */ "Hot List",
  /* 38 */ "",
  /* 39 */ "Speed: ",
  /* 40 */ "Maximum",
  /* 41 */ "Off",
  /* 42 */ "Passes: ",
  /* 43 */ "None",
  /* 44 */ "List font",
  /* 45 */ "Fifth font",
  /* 46 */ "Size",
  /* 47 */ "Busy after",
  /* 48 */ "File blocks",
  /* 49 */ "s",
  /* 50 */ "KB",
  /* 51 */ "Version",
  /* 52 */ "Built",
  /* 53 */ "Branch",
  /* 54 */ "Revision",
  /* 55 */ "Built by",
  /* 56 */ "Build host"
}

// Location editor: default prompt (21) and field titles. Schedule editor: the presets' record
// (3), the default presets (4-6), the name prompt of a new preset (7), the titles of the date
// questions (1, 2), of the preset lists (9, 10), the range box (11) and fields (12, 13); the date
// question's time title (16).
resource 'STR#' (2017, "Location editor") {
  /*  1 */ "Start of the schedule",
  /*  2 */ "End of the schedule",
  /*  3 */ "Schedule Presets",
  /*  4 */ "Every Day",
  /*  5 */ "Monday to Friday",
  /*  6 */ "Weekend",
  /*  7 */ "Name of the new preset:",
  /*  8 */ "",
  /*  9 */ "Choose a Preset",
  /* 10 */ "Remove a Preset",
  /* 11 */ "Valid",
  /* 12 */ "Start",
  /* 13 */ "End",
  /* 14 */ "Schedule",
  /* 15 */ "Range",
  /* 16 */ "Time",
  /* 17 */ "",
  /* 18 */ "Server",
  /* 19 */ "User",
  /* 20 */ "Password",
  /* 21 */ "Where is the folder?",
  /* 22 */ "Choose a file:",
  /* 23 */ "File",
  /* 24 */ "Local path",
  /* 25 */ "Path",
  /* 26 */ "Volume",
  /* 27 */ "Drive",
  /* 28 */ "SMB share",
  /* 29 */ "AFP volume",
  /* 30 */ "Host",
  /* 31 */ "User",
  /* 32 */ "Password",
  /* 33 */ "Location",
  /* 34 */ "Workgroup",
  /* 35 */ "Network share",
  /* 36 */ "Whole location",
  /* 37 */ "NFS export"
}

// Help menu item and help window title (1), maker name (2).
resource 'STR#' (2050, "Help and maker") {
  /*  1 */ "VEXA Relayon Help",
  /*  2 */ "VEXA"
}

// The timeline: the day word behind a relative day count (1), the tooltips of its buttons
// (3-13: back, forward, zoom out, zoom in, taller rows, lower rows, zoom reset, default
// position, select, trim, move).
resource 'STR#' (2063, "Timeline") {
  /*  1 */ " days",
  /*  2 */ " day",
  /*  3 */ "Back",
  /*  4 */ "Forward",
  /*  5 */ "Zoom Out",
  /*  6 */ "Zoom In",
  /*  7 */ "Taller Rows",
  /*  8 */ "Lower Rows",
  /*  9 */ "Reset Zoom",
  /* 10 */ "Go to the Default Position",
  /* 11 */ "Select",
  /* 12 */ "Trim",
  /* 13 */ "Move"
}

// Tree view context entries (1-8: button 4, button 7, button 6, cut, copy, paste, delete, open), the
// alert after a refused move (9) and after an open nobody answered (10).
resource 'STR#' (2060, "Tree view") {
  /*  1 */ "New",
  /*  2 */ "Edit",
  /*  3 */ "Settings",
  /*  4 */ "Cut",
  /*  5 */ "Copy",
  /*  6 */ "Paste",
  /*  7 */ "Delete",
  /*  8 */ "Open",
  /*  9 */ "An item cannot be moved into itself or into one of its own items.",
  /* 10 */ "This item cannot be opened."
}

// Date and time words: the unit of a count of days (1), weekdays (2-8), months (9-20), time suffix (21),
// weekday names (22-28), day/month/year (69-71), out-of-range date (72), day words (73, 74).
resource 'STR#' (2051, "Date words") {
  /*  1 */ "days",
  /*  2 */ "Sun",
  /*  3 */ "Mon",
  /*  4 */ "Tue",
  /*  5 */ "Wed",
  /*  6 */ "Thu",
  /*  7 */ "Fri",
  /*  8 */ "Sat",
  /*  9 */ "Jan",
  /* 10 */ "Feb",
  /* 11 */ "Mar",
  /* 12 */ "Apr",
  /* 13 */ "May",
  /* 14 */ "Jun",
  /* 15 */ "Jul",
  /* 16 */ "Aug",
  /* 17 */ "Sep",
  /* 18 */ "Oct",
  /* 19 */ "Nov",
  /* 20 */ "Dec",
  /* 21 */ "h",
  /* 22 */ "Sunday",
  /* 23 */ "Monday",
  /* 24 */ "Tuesday",
  /* 25 */ "Wednesday",
  /* 26 */ "Thursday",
  /* 27 */ "Friday",
  /* 28 */ "Saturday",
  /* 29 */ "",
  /* 30 */ "",
  /* 31 */ "",
  /* 32 */ "",
  /* 33 */ "",
  /* 34 */ "",
  /* 35 */ "",
  /* 36 */ "",
  /* 37 */ "",
  /* 38 */ "",
  /* 39 */ "",
  /* 40 */ "",
  /* 41 */ "",
  /* 42 */ "",
  /* 43 */ "",
  /* 44 */ "",
  /* 45 */ "",
  /* 46 */ "",
  /* 47 */ "",
  /* 48 */ "",
  /* 49 */ "",
  /* 50 */ "",
  /* 51 */ "",
  /* 52 */ "",
  /* 53 */ "",
  /* 54 */ "",
  /* 55 */ "",
  /* 56 */ "",
  /* 57 */ "",
  /* 58 */ "",
  /* 59 */ "",
  /* 60 */ "",
  /* 61 */ "",
  /* 62 */ "",
  /* 63 */ "",
  /* 64 */ "",
  /* 65 */ "",
  /* 66 */ "",
  /* 67 */ "",
  /* 68 */ "",
  /* 69 */ "day",
  /* 70 */ "month",
  /* 71 */ "year",
  /* 72 */ "out of range",
  /* 73 */ " day",
  /* 74 */ " days"
}

// Folder picker prompt (4).
resource 'STR#' (2052, "File prompts") {
  /*  1 */ "",
  /*  2 */ "",
  /*  3 */ "",
  /*  4 */ "Choose a folder:"
}

// The word for a size of zero bytes (1).
resource 'STR#' (2054, "Sizes") {
  /*  1 */ "empty"
}

// Text window buttons: modal editor (1-3), help window (7-9), size field label (10).
resource 'STR#' (2055, "Text window buttons") {
  /*  1 */ "OK",
  /*  2 */ "Print",
  /*  3 */ "Save As…",
  /*  4 */ "",
  /*  5 */ "",
  /*  6 */ "",
  /*  7 */ "OK",
  /*  8 */ "Print",
  /*  9 */ "Save",
  /* 10 */ "Text size"
}

// Message window: clear question (1), column titles (2-8), kind labels (6, 9-11), title (12).
resource 'STR#' (2061, "Message window") {
  /*  1 */ "Clear all messages?",
  /*  2 */ "Kind",
  /*  3 */ "Time",
  /*  4 */ "Count",
  /*  5 */ "Message",
  /*  6 */ "Where",
  /*  7 */ "Code",
  /*  8 */ "Module",
  /*  9 */ "Error",
  /* 10 */ "Warning",
  /* 11 */ "Trace",
  /* 12 */ "Messages",
  /* 13 */ "Info"
}

// Preferences dialog title (1).
resource 'STR#' (2062, "Preferences") {
  /*  1 */ "Preferences"
}

// Log settings: dialog title (1), name label (3), existing file question (4), folder prompt (5).
resource 'STR#' (2065, "Log settings") {
  /*  1 */ "Log Settings",
  /*  2 */ "Log",
  /*  3 */ "Log name",
  /*  4 */ "A log file with this name exists. Use it?",
  /*  5 */ "Where should the log files go?"
}

// File picker: volume list (1), buttons root, up, open, volume, new folder (4-8), hot-list record name (9), name-field titles
// (10, 11, 13), new folder (14, 15), kind texts (16-18), a folder never listed (19), kind text
// of a symbolic link (20).
resource 'STR#' (2099, "File picker") {
  /*  1 */ "Volumes",
  /*  2 */ "",
  /*  3 */ "",
  /*  4 */ "Root",
  /*  5 */ "Up",
  /*  6 */ "Open",
  /*  7 */ "Volume",
  /*  8 */ "New Folder",
  /*  9 */ "File Picker Hot List",
  /* 10 */ "Open:",
  /* 11 */ "Folder:",
  /* 12 */ "",
  /* 13 */ "Save as:",
  /* 14 */ "untitled folder",
  /* 15 */ "Name of the new folder:",
  /* 16 */ "Folder",
  /* 17 */ "Volume",
  /* 18 */ "File",
  /* 19 */ "lost+found",
  /* 20 */ "Link"
}

// Serial ports and modems: the modem's failure replies to a dial (9-13) and its time-out (15);
// the setup dialog's field titles (17-19), box titles (32, 33) and check box titles (24, 31,
// 38, 39); the port list's column titles (23, 28, 21, 22, 29), dial modes (25 tone, 26 pulse)
// and its box title (30).
resource 'STR#' (3000, "Serial ports") {
  /*  1 */ "",
  /*  2 */ "",
  /*  3 */ "",
  /*  4 */ "",
  /*  5 */ "",
  /*  6 */ "",
  /*  7 */ "",
  /*  8 */ "",
  /*  9 */ "Modem: no carrier",
  /* 10 */ "Modem: no dial tone",
  /* 11 */ "Modem: the line is busy",
  /* 12 */ "Modem: no answer",
  /* 13 */ "Modem: command error",
  /* 14 */ "",
  /* 15 */ "Modem: no answer in time, or cancelled",
  /* 16 */ "",
  /* 17 */ "XON:",
  /* 18 */ "XOFF:",
  /* 19 */ "Packet size:",
  /* 20 */ "",
  /* 21 */ "Init String",
  /* 22 */ "Phone",
  /* 23 */ "Port",
  /* 24 */ "Flag 0x2",
  /* 25 */ "Tone",
  /* 26 */ "Pulse",
  /* 27 */ "",
  /* 28 */ "Modem",
  /* 29 */ "Dialling",
  /* 30 */ "Serial Ports",
  /* 31 */ "Line 0x10",
  /* 32 */ "Line",
  /* 33 */ "Handshake",
  /* 34 */ "",
  /* 35 */ "",
  /* 36 */ "",
  /* 37 */ "",
  /* 38 */ "Flag 0x4",
  /* 39 */ "Log all traffic"
}

// Database export and import: the save prompt (1), the open prompt (2), the format question
// (3) and its three choices (8-10), the export and import progress captions (4, 11), the
// field list's caption (5), the unmapped column's entry (6) and the column list's caption (7).
resource 'STR#' (9204, "Database exchange") {
  /*  1 */ "Export the records as:",
  /*  2 */ "Import records from:",
  /*  3 */ "What kind of file is it?",
  /*  4 */ "Exporting records\u{2026}",
  /*  5 */ "Fields to export",
  /*  6 */ "Not imported",
  /*  7 */ "Columns of the file",
  /*  8 */ "Tab-delimited text",
  /*  9 */ "Other",
  /* 10 */ "Database export file",
  /* 11 */ "Importing records\u{2026}"
}

// Help text shown from the help menu.
resource 'TEXT' (2000, "Help") {
  "VEXA Relayon watches its drop folders, waits until each clip stops growing, checks it "
  "against the folder\u{2019}s preset, copies, translates or wraps it into its destinations, "
  "registers it with the playout and production servers, and cleans up.\r"
}

// ---- menus ----------------------------------------------------------------------------------

// The menu bar: the program's menu, File, Edit and Window.
resource 'MBAR' (128) { 128, 129, 130, 2005 }

// Item 1 opens the help text.
resource 'MENU' (128) { "VEXA Relayon", "About VEXA Relayon\u{2026}" }

// Item 4 quits.
// Items 6 and 7 export the records of the front record list or import records into its table.
resource 'MENU' (129) {
  "File", "New" key "N", "Open\u{2026}" key "O", "Close" key "W", "Quit" key "Q", "-", "Export Records\u{2026}",
  "Import Records\u{2026}"
}

// Items 1, 3, 4, 5, 6 and 8 are the edit commands; item 10 opens the preferences.
resource 'MENU' (130) {
  "Edit",
  /*  1 */ "Undo" key "Z",
  /*  2 */ "-",
  /*  3 */ "Cut" key "X",
  /*  4 */ "Copy" key "C",
  /*  5 */ "Paste" key "V",
  /*  6 */ "Clear",
  /*  7 */ "-",
  /*  8 */ "Select All" key "A",
  /*  9 */ "-",
  /* 10 */ "Preferences\u{2026}"
}

// The Window menu: item 1 opens the arrangement submenu; the program's windows follow.
resource 'MENU' (2005) { "Window", "Arrange" sub 202 }
// Arranging the document windows: cascade, tile (grid, rows, columns), automatic arrangement,
// the previous and next window, fixed positions, and the saved positions.
resource 'MENU' (202) {
  "Arrange",
  /*  1 */ "Cascade",
  /*  2 */ "Tile",
  /*  3 */ "Tile Rows",
  /*  4 */ "Tile Columns",
  /*  5 */ "Arrange Automatically",
  /*  6 */ "-",
  /*  7 */ "Previous Window",
  /*  8 */ "Next Window",
  /*  9 */ "-",
  /* 10 */ "Fixed Positions",
  /* 11 */ "Restore Positions",
  /* 12 */ "Remember Positions"
}
// The message window's context menu: empty the history, the text or both; pause and resume.
resource 'MENU' (2000) {
  "Messages",
  /* 1 */ "Empty History",
  /* 2 */ "Empty Text",
  /* 3 */ "Empty Both",
  /* 4 */ "-",
  /* 5 */ "Pause Messages",
  /* 6 */ "Resume Messages"
}

// The context menu of text: undo, cut, copy, paste, clear, select all.
resource 'MENU' (2006) {
  "Text",
  /* 1 */ "Undo",
  /* 2 */ "-",
  /* 3 */ "Cut",
  /* 4 */ "Copy",
  /* 5 */ "Paste",
  /* 6 */ "Clear",
  /* 7 */ "-",
  /* 8 */ "Select All"
}

// Text windows: face, size and font of the selection (the font menu is filled by code).
resource 'MENU' (200) { "Style", "Plain" key "T", "Bold" key "B", "Italic" key "I", "Underline" key "U", "Outline", "Shadow" }
resource 'MENU' (201) { "Size", "9", "10", "12", "14", "18", "24" }
resource 'MENU' (6002) { "Font" }
// The appearance and behaviour editor: timecode formats (in the order of the format indexes),
// look styles 1-6, the colour presets 1-9 of the sample's context menu, the window
// arrangements 1-4 and beam sync (1 off, 2 on).
resource 'MENU' (2007) { "Timecode", "24 fps", "25 fps", "30 fps", "30 fps drop frame", "100 fps", "59.94 fps", "60 fps", "50 fps", "29.97 fps" }
resource 'MENU' (2010) { "Look", "Standard", "Colour", "Grey", "Black and white", "Wood", "Granite" }
resource 'MENU' (2011) { "Presets", "Standard", "Night", "Sand", "Wood", "Granite", "Night on colour", "Mint", "Sky", "Dark" }
resource 'MENU' (2021) { "Arrangement", "Cascade", "Tile", "Rows", "Columns" }
resource 'MENU' (2024) { "Beam Sync", "Off", "On" }
resource 'MENU' (2014) { "Period", "1 hour", "2 hours", "4 hours", "6 hours", "12 hours", "24 hours" }
resource 'MENU' (2015) { "Keep", "1 day", "2 days", "5 days", "7 days", "14 days", "28 days" }

// Serial ports: one item per port, filled by the program. Setup popups: baud index (17 is a
// custom rate), data bits, stop bits (3 is two), parity, handshake, each item number the
// stored value.
resource 'MENU' (3000) { "Ports" }
resource 'MENU' (3001) {
  "Baud", "300", "600", "1200", "1800", "2400", "3600", "4800", "7200", "9600", "14400", "19200",
  "38400", "57600", "115200", "230400", "460800", "Custom"
}
resource 'MENU' (3002) { "Data Bits", "5", "6", "7", "8" }
resource 'MENU' (3003) { "Stop Bits", "1", "1.5", "2" }
resource 'MENU' (3004) { "Parity", "None", "Even", "Odd" }
resource 'MENU' (3005) { "Handshake", "None", "XON/XOFF", "Hardware", "Both" }

// The device kinds of the settings dialog (item <-> kind as the dialog maps them).
resource 'MENU' (4203) {
  "Kind", "Kind 1", "Kind 2", "-", "Kind 3", "Kind 20", "Kind 19", "-", "Kind 6", "Kind 7", "Kind 8",
  "Kind 5", "-", "Kind 9", "Kind 17", "-", "Kind 10", "Kind 18", "Kind 29", "Kind 31", "-",
  "Remote Alias", "Kind 14", "Kind 15", "Kind 25", "-", "Kind 21", "Kind 11", "-", "Kind 22", "Kind 23",
  "Kind 24", "Kind 26", "Kind 27", "Kind 30"
}

// Station clock sources (item numbers 1, 2 and 6 are the selections) and the timecode reader's
// variants (each item number the variant).
resource 'MENU' (4670) { "Source 1", "Local Clock", "Network Master Clock", "-", "-", "-", "Timecode Reader" }
resource 'MENU' (4671) { "Source 2", "Local Clock", "Network Master Clock", "-", "-", "-", "Timecode Reader" }
resource 'MENU' (4672) { "Source 3", "Local Clock", "Network Master Clock", "-", "-", "-", "Timecode Reader" }
resource 'MENU' (4700) {
  "Reader", "Polled", "Polled (second form)", "Polled with start string", "Lines HH:MM:SS:FF",
  "Test source", "Generator", "Reader protocol"
}

// The timeline's context menu: the default position (1), the views (2, submenu 211) and the
// tracks (3, submenu 210, filled with one item per track); the owner's items follow item 4.
resource 'MENU' (2013) { "Timeline", "Go to Default Position", "View" sub 211, "Tracks" sub 210, "-" }
resource 'MENU' (211) { "View", "Standard View", "List View" }
resource 'MENU' (210) { "Tracks" }

// ---- dialogs --------------------------------------------------------------------------------

// Text window: the text area and its two scroll bars first, then OK, Save as and Print.
resource 'DLOG' (6000) { 60, 40, 460, 560, 6000, "Text" }
resource 'DITL' (6000) {
  user 0, 0, 385, 505;
  user 0, 505, 385, 520;
  user 385, 0, 400, 505;
  button 365, 440, 385, 500, "OK";
  button 365, 340, 385, 430, "Save as\u{2026}";
  button 365, 260, 385, 330, "Print"
}

// Message window: the text area and its bars (1-3), the history list (7) with its bars (8,
// 11) and its clear button (10); 4, 5, 6 and 9 are not used. The size routine places them.
resource 'DLOG' (2036) { 60, 60, 460, 700, 2036, "Messages" }
resource 'DITL' (2036) {
  user 290, 3, 380, 620;
  user 290, 620, 380, 636;
  user 380, 3, 396, 620;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 5, 3, 260, 620;
  user 5, 620, 245, 636;
  user 0, 0, 0, 0;
  user 245, 620, 260, 636;
  user 260, 3, 276, 620
}

// Log settings: the dialog with OK (1), Cancel (2) and the page's host (3); the page with the
// name (1), the folder button (2), new file per period (3) and its period (4), deleting old
// files (5) and after how long (6). The popups use menus 2014 and 2015.
resource 'DLOG' (2030) { 80, 80, 320, 460, 2030, "Log Settings" }
resource 'DITL' (2030) {
  button 205, 290, 225, 365, "OK";
  button 205, 200, 225, 275, "Cancel";
  user 10, 10, 190, 370
}
resource 'DITL' (2029) {
  user 10, 110, 26, 340, "";
  button 40, 110, 60, 240, "Log Folder\u{2026}";
  checkbox 75, 10, 91, 220, "New file every";
  user 73, 230, 93, 340;
  checkbox 110, 10, 126, 220, "Delete files older than";
  user 108, 230, 128, 340
}

// The appearance and behaviour editor: OK (1), Cancel (2), the store action (3, never shown),
// the pane of the six pages (4) and Defaults (5).
resource 'DLOG' (2021) { 60, 60, 500, 620, 2021, "Appearance and Behaviour" }
resource 'DITL' (2021) {
  button 405, 470, 425, 545, "OK";
  button 405, 380, 425, 455, "Cancel";
  user 0, 0, 0, 0;
  user 10, 10, 395, 550;
  button 405, 15, 425, 115, "Defaults"
}
// Application page: file options (1, 2), message options (3-5), the log settings (6), the
// timecode format (7), the idle speed (8) and extra passes (9) sliders, the options box (10)
// round the name cache (11), movie rate thread (12), movie trace (13) and the threshold (14).
resource 'DITL' (2023) {
  checkbox 10, 10, 26, 250, "Keep file option A";
  checkbox 30, 10, 46, 250, "Use the file picker";
  checkbox 50, 10, 66, 250, "Keep service option A (restart)";
  checkbox 70, 10, 86, 250, "Show the message window";
  checkbox 90, 10, 106, 250, "Log every message";
  button 114, 10, 134, 160, "Log Settings\u{2026}";
  user 150, 70, 166, 250, "Timecode";
  user 186, 10, 216, 250;
  user 236, 10, 266, 250;
  user 8, 270, 170, 520;
  checkbox 28, 280, 44, 510, "No name cache";
  checkbox 48, 280, 64, 510, "Movie rates on a thread";
  checkbox 68, 280, 84, 510, "Trace movies";
  user 100, 400, 116, 470, "TC Break Threshold"
}
// Behaviour page: the window options (1-8, 17, 18), option 0 (9), keys and focus (10-12),
// controls (13, 14), the busy threshold (15), the file block size (16) and beam sync (19).
resource 'DITL' (2022) {
  checkbox 10, 10, 26, 250, "Hide floating windows in the background";
  checkbox 30, 10, 46, 250, "Restore window positions";
  radio 50, 10, 66, 250, "Fixed window positions";
  checkbox 70, 10, 86, 250, "Desktop window (restart)";
  checkbox 90, 10, 106, 250, "No drag and drop";
  checkbox 110, 10, 126, 250, "No tooltips";
  radio 130, 10, 146, 250, "Arrange windows automatically";
  user 150, 90, 166, 250, "Arrange";
  checkbox 10, 270, 26, 520, "Keep option A";
  checkbox 30, 270, 46, 520, "Keys off";
  checkbox 50, 270, 66, 520, "Buttons in the focus order";
  checkbox 70, 270, 86, 520, "Lists in the focus order";
  checkbox 90, 270, 106, 520, "Proportional scroll thumbs";
  checkbox 110, 270, 126, 520, "Keep the row two rows from the top";
  user 190, 90, 206, 150, "";
  user 215, 90, 231, 150, "";
  checkbox 170, 10, 186, 250, "Keep window option A";
  checkbox 130, 270, 146, 520, "Activate only with a click";
  user 150, 360, 166, 520, "Beam sync"
}
// Fonts page: the sizes (1-5) and names (6-10) of the five interface fonts.
resource 'DITL' (2024) {
  user 20, 380, 36, 420, "";
  user 45, 380, 61, 420, "";
  user 70, 380, 86, 420, "";
  user 95, 380, 111, 420, "";
  user 120, 380, 136, 420, "";
  user 20, 120, 36, 340, "";
  user 45, 120, 61, 340, "";
  user 70, 120, 86, 340, "";
  user 95, 120, 111, 340, "";
  user 120, 120, 136, 340, ""
}
// Colours page: the sample (1), seven colour pickers each with its red, green and blue fields
// (base 35: 2-4, text 5: 6-8, disabled text 9: 10-12, highlight 13: 14-16, field 17: 18-20,
// tooltip 21: 22-24, background 26: 27-29), the look style (25) and the look flags (30-34, 36).
resource 'DITL' (2025) {
  user 100, 370, 147, 450;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 25, 130, 72, 170, "";
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 25, 250, 72, 290, "";
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 25, 370, 72, 410, "";
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 100, 10, 147, 50, "";
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 100, 130, 147, 170, "";
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 180, 60, 196, 240, "Look";
  user 100, 250, 147, 290, "";
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  checkbox 215, 10, 231, 250, "System highlight colour (restart)";
  checkbox 235, 10, 251, 250, "Keep look option D";
  checkbox 255, 10, 271, 250, "Keep look option A (restart)";
  checkbox 275, 10, 291, 250, "Keep look option C (restart)";
  checkbox 295, 10, 311, 250, "Keep look option B";
  user 25, 10, 72, 50, "";
  checkbox 315, 10, 331, 250, "Flat look"
}
// Version page: five read-only fields filled when the program is built.
resource 'DITL' (2039) {
  user 20, 120, 36, 400, "";
  user 45, 120, 61, 400, "";
  user 70, 120, 86, 400, "";
  user 95, 120, 111, 400, "";
  user 120, 120, 136, 400, ""
}

// Size question of the text window's size menu.
resource 'DLOG' (6001) { 120, 160, 220, 420, 6001, "Size" }
resource 'DITL' (6001) {
  button 65, 180, 85, 250, "OK";
  button 65, 100, 85, 170, "Cancel";
  static 20, 15, 36, 80, "Size:";
  edit 20, 90, 36, 150, "12"
}

// Packet statistics window: its labels (5-11).
resource 'STR#' (4561, "Packet statistics") {
  /*  1 */ "", "", "", "",
  /*  5 */ "Packets",
  /*  6 */ "Bytes",
  /*  7 */ "Before compression",
  /*  8 */ "After compression",
  /*  9 */ "Direction",
  /* 10 */ "Saved by encapsulation",
  /* 11 */ "Levels"
}

// Host selection: OK (1), Cancel (2), the prompt's box (3) around the address pane (4). The
// pane's main page: the kind popup (1, menu 4550) over the kind's page (2): local (4557), TCP/IP
// (4555: host 1, port 2, information 3, the flag box 4, extra addresses 5-7) and serial (4556:
// port 1, second port 2, connection type button 4). Menu 4551 is the address book, rebuilt
// whenever it opens.
resource 'DLOG' (4552) { 80, 100, 410, 520, 4552, "Select Host" }
resource 'DITL' (4552) {
  button 295, 330, 315, 405, "OK";
  button 295, 245, 315, 320, "Cancel";
  user 10, 10, 285, 410;
  user 30, 20, 275, 400
}
resource 'DITL' (4554) {
  user 0, 50, 18, 250;
  user 28, 0, 245, 380
}
resource 'DITL' (4555) {
  user 20, 10, 35, 250;
  user 20, 260, 35, 360;
  user 45, 10, 60, 360;
  checkbox 66, 10, 82, 360, "Keep this address";
  user 105, 10, 120, 170;
  user 145, 10, 160, 170;
  user 185, 10, 200, 170
}
resource 'DITL' (4556) {
  user 20, 10, 35, 200;
  user 60, 10, 75, 200;
  disabled user 0, 0, 0, 0;
  button 17, 215, 37, 360, ""
}
// Packet server settings: the pane (1) of the TCP/IP (4563), serial (4565: the list 3, add 4,
// delete 5) and options (4561) pages.
resource 'DLOG' (4562) { 80, 100, 380, 520, 4562, "Server Settings" }
resource 'DITL' (4562) {
  user 10, 10, 260, 410;
  button 270, 330, 290, 405, "OK";
  button 270, 245, 290, 320, "Cancel"
}
resource 'DITL' (4563) {
  checkbox 10, 10, 26, 250, "Accept TCP/IP connections";
  user 50, 10, 65, 110;
  user 50, 130, 65, 230;
  checkbox 75, 10, 91, 250, "Reuse the port at once";
  user 115, 10, 130, 110
}
resource 'DITL' (4565) {
  checkbox 10, 10, 26, 250, "Accept serial connections";
  disabled user 0, 0, 0, 0;
  user 32, 10, 170, 390;
  button 178, 10, 198, 90, "Add";
  button 178, 100, 198, 180, "Delete"
}
resource 'DITL' (4561) {
  disabled user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0;
  checkbox 10, 10, 26, 200, "Compress messages";
  checkbox 32, 10, 48, 200, "Message scrambling";
  checkbox 60, 10, 76, 200, "Compress file transfers";
  checkbox 82, 10, 98, 200, "File-transfer scrambling";
  disabled user 0, 0, 0, 0;
  checkbox 110, 10, 126, 200, "Deliver local messages directly";
  user 150, 10, 165, 110;
  radio 10, 210, 26, 280, "RLE";
  radio 10, 290, 26, 380, "Huffman";
  radio 60, 290, 76, 380, "Huffman";
  radio 60, 210, 76, 280, "RLE"
}
resource 'DITL' (4557) {
  user 10, 10, 25, 360
}
resource 'MENU' (4550) { "Kind", "Local", "TCP/IP", "Serial", "AppleTalk" }
resource 'MENU' (4551) { "Address Book" }
resource 'STR#' (4550, "Address fields") {
  /*  1 */ "",
  /*  2 */ "",
  /*  3 */ "Host",
  /*  4 */ "Port",
  /*  5 */ "",
  /*  6 */ "",
  /*  7 */ "",
  /*  8 */ "Serial Port",
  /*  9 */ "Connection Type\u{2026}",
  /* 10 */ "Second Port",
  /* 11 */ "The server did not answer in time."
}
resource 'STR#' (4560, "Address pane") {
  /*  1 */ "", "", "", "",
  /*  5 */ "TCP/IP pipes",
  /*  6 */ "TCP port",
  /*  7 */ "Listen queue",
  /*  8 */ "",
  /*  9 */ "TCP/IP",
  /* 10 */ "Serial",
  /* 11 */ "",
  /* 12 */ "Options",
  /* 13 */ "Keep-alive (seconds)",
  /* 14 */ "", "",
  /* 16 */ "This machine",
  /* 17 */ "Second Address",
  /* 18 */ "Third Address",
  /* 19 */ "Fourth Address",
  /* 20 */ "Delete this address from the address book?",
  /* 21 */ "Add to Address Book",
  /* 22 */ "Local",
  /* 23 */ "TCP/IP",
  /* 24 */ "Serial"
}

// Serial port setup: OK (1), Cancel (3); the line box (2) with the baud popup (13), the custom
// rate (9), data bits (14), parity (4) and stop bits (15); the handshake box (26) with its
// popup (5), XON (7), XOFF (8) and the packet size (10); the port's box (18) with the bits.
// Each popup's title (its menu's) lies to the left of its item.
resource 'DLOG' (3001) { 60, 80, 490, 545, 3001, "Serial Port Settings" }
resource 'DITL' (3001) {
  button 400, 375, 420, 455, "OK";
  user 20, 10, 180, 225;
  button 400, 285, 420, 365, "Cancel";
  user 110, 100, 130, 215;
  user 35, 330, 55, 445;
  checkbox 205, 20, 221, 225, "CTS output flow control";
  user 62, 345, 80, 425;
  user 87, 345, 105, 425;
  user 60, 120, 78, 195;
  user 112, 345, 130, 425;
  radio 225, 20, 241, 225, "Option 0x2";
  checkbox 305, 235, 321, 445, "Line 0x10";
  user 35, 100, 55, 215;
  user 85, 100, 105, 215;
  user 135, 100, 155, 215;
  checkbox 325, 20, 341, 225, "Flag 0x2";
  checkbox 345, 20, 361, 225, "Flag 0x4";
  user 190, 10, 390, 455;
  checkbox 305, 20, 321, 225, "Log all traffic";
  radio 245, 20, 261, 225, "Option 0x4";
  radio 265, 20, 281, 225, "RTS input flow control";
  checkbox 205, 235, 221, 445, "DSR output flow control";
  radio 225, 235, 241, 445, "Line 0x2";
  radio 245, 235, 261, 445, "Line 0x4";
  radio 265, 235, 281, 445, "DTR input flow control";
  user 20, 235, 180, 455;
  checkbox 285, 235, 301, 445, "Line 0x20";
  checkbox 325, 235, 341, 445, "Writing allowed";
  checkbox 345, 235, 361, 445, "Flag 0x10"
}

// Connection type: OK (1), Cancel (2), the port list (4) in its box (7), Add (6), Delete (8)
// and Setup (10); 3, 5 and 9 are not used.
resource 'DLOG' (3002) { 60, 60, 400, 600, 3002, "Connection Type" }
resource 'DITL' (3002) {
  button 305, 450, 325, 530, "OK";
  button 305, 360, 325, 440, "Cancel";
  disabled user 0, 0, 0, 0;
  user 35, 20, 255, 520;
  disabled user 0, 0, 0, 0;
  button 265, 20, 285, 100, "Add";
  user 10, 10, 295, 530;
  button 265, 110, 285, 190, "Delete";
  disabled user 0, 0, 0, 0;
  button 265, 420, 285, 520, "Setup\u{2026}"
}

// The serial ports preference panel: the list (1), Add (3), Delete (4); 2 is not used.
resource 'DITL' (3003) {
  user 10, 10, 230, 450;
  disabled user 0, 0, 0, 0;
  button 240, 10, 260, 90, "Add";
  button 240, 100, 260, 180, "Delete"
}

// The station clock's monitor: station time (1), lamps synced (2), error (3) and offset
// changed (4), the offset (5), the date (6), the lamps' caption (7), idle passes a second (8),
// remote response (9) and the reader's interval (10).
resource 'DLOG' (4670) { 60, 700, 250, 980, 4670, "Real-Time-Clock" }
resource 'DITL' (4670) {
  user 10, 10, 40, 270;
  checkbox 50, 10, 66, 90, "Synced";
  checkbox 50, 100, 66, 180, "Error";
  checkbox 50, 190, 66, 270, "Offset";
  user 75, 10, 95, 270;
  user 100, 10, 116, 270;
  disabled static 120, 10, 136, 270, "";
  user 140, 10, 155, 270;
  user 157, 10, 172, 270;
  user 174, 10, 189, 270
}

// The station clock's preference panel: the monitor (1), the three source popups (2-4), the
// master clock's address (5), the second and third source's set-up (6, 7), the clock source
// (8), the fixed date (9), the jump watch (10) and the option 0x20 (11).
resource 'DITL' (4671) {
  checkbox 30, 20, 46, 340, "Show the monitor window";
  user 54, 84, 74, 244;
  user 80, 84, 100, 244;
  user 106, 84, 126, 244;
  button 54, 256, 74, 346, "Master\u{2026}";
  button 80, 256, 100, 346, "Set Up\u{2026}";
  button 106, 256, 126, 346, "Set Up\u{2026}";
  checkbox 136, 20, 152, 340, "Station time for every time stamp";
  checkbox 156, 20, 172, 340, "Fixed date (1 January 2005)";
  checkbox 176, 20, 192, 340, "Watch for time jumps";
  checkbox 196, 20, 212, 340, "Option 0x20"
}

// The timecode reader's panel: the variant popup (1) and its connection (2).
resource 'DITL' (4700) {
  user 32, 84, 52, 340;
  button 62, 20, 82, 140, "Connection\u{2026}"
}

// The device monitor: the device tree (1) and the control pane (2).
resource 'DLOG' (4200) { 60, 60, 400, 520, 4200, "Media Player Status" }
resource 'DITL' (4200) {
  user 0, 0, 340, 200;
  user 0, 200, 340, 460
}

// A device pane's control page: Play (1), Stop (2), the title (3), the shuttle slider (4), Load
// (7), Eject (8), the timecode LCD (10), Abort (11), Still (12), Rew (13), FFD (14), the steps
// (15, 16), marks (17, 18), server settings (19), extras (20), the alarm (21) and Goto In and
// Out (22, 23); 5, 6 and 9 are not used.
resource 'DITL' (4201) {
  button 74, 162, 94, 212, "Play";
  button 74, 216, 94, 266, "Stop";
  static 5, 10, 21, 300, "";
  user 104, 10, 120, 200;
  disabled user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0;
  button 44, 302, 64, 372, "Load";
  button 44, 378, 64, 448, "Eject";
  disabled user 0, 0, 0, 0;
  user 44, 54, 69, 164;
  button 44, 170, 64, 230, "Busy";
  button 74, 108, 94, 158, "Still";
  button 74, 10, 94, 60, "Rew";
  button 74, 314, 94, 364, "FFD";
  button 74, 64, 94, 104, "<";
  button 74, 270, 94, 310, ">";
  button 102, 206, 122, 266, "In";
  button 102, 270, 122, 330, "Out";
  button 74, 368, 94, 448, "Server";
  button 5, 380, 25, 448, "Extras";
  button 44, 236, 64, 296, "Alarm";
  button 102, 334, 122, 388, "Go In";
  button 102, 392, 122, 448, "Go Out"
}

// The compact control page: Play (1), Stop (2), the slider (4), the LCD (10, placed by code),
// Abort (11), Still (12), Rew (13), FFD (14), the steps (15, 16), marks (17, 18) and Goto In
// and Out (22, 23); the other numbers are not used.
resource 'DITL' (4206) {
  button 34, 62, 54, 112, "Play";
  button 34, 116, 54, 166, "Stop";
  disabled user 0, 0, 0, 0;
  user 60, 10, 76, 250;
  disabled user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0;
  user 5, 129, 30, 239;
  button 5, 10, 25, 60, "Busy";
  button 34, 10, 54, 58, "Still";
  button 5, 64, 25, 94, "<<";
  button 5, 245, 25, 275, ">>";
  button 5, 98, 25, 124, "<";
  button 34, 170, 54, 196, ">";
  button 82, 10, 100, 60, "In";
  button 82, 64, 100, 114, "Out";
  disabled user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0;
  button 82, 118, 100, 178, "Go In";
  button 82, 182, 100, 242, "Go Out"
}

// The audio page: mute (2), the monitor volume (4), the channel meters (5-12), the mixdown
// selection boxes, left (13-20) and right (21-28), under their meters, and the two mixdown
// meters (30, 31); the meters and boxes are placed by code.
resource 'DITL' (4215) {
  disabled user 0, 0, 0, 0;
  checkbox 8, 10, 24, 120, "Mute";
  disabled user 0, 0, 0, 0;
  user 16, 160, 26, 310;
  user 0, 0, 10, 10; user 0, 0, 10, 10; user 0, 0, 10, 10; user 0, 0, 10, 10;
  user 0, 0, 10, 10; user 0, 0, 10, 10; user 0, 0, 10, 10; user 0, 0, 10, 10;
  checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, "";
  checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, "";
  checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, "";
  checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, ""; checkbox 0, 0, 10, 10, "";
  disabled user 0, 0, 0, 0;
  user 0, 0, 10, 10;
  user 0, 0, 10, 10
}

// A device pane in a window of its own: the pane's host (1). 4204 holds a control page, 4216
// an audio page.
resource 'DLOG' (4204) { 80, 80, 210, 540, 4204, "Control" }
resource 'DITL' (4204) {
  user 0, 0, 130, 460
}
resource 'DLOG' (4216) { 80, 80, 260, 420, 4216, "Audio" }
resource 'DITL' (4216) {
  user 0, 0, 180, 340
}

// The record dialog: open a record clip (1), Record On (2), Record Off (3), close the record
// clip (4), the maximum duration (5) and Cancel (6).
resource 'DLOG' (4213) { 100, 100, 250, 440, 4213, "Record" }
resource 'DITL' (4213) {
  button 15, 15, 35, 165, "Open Record Clip\u{2026}";
  button 45, 15, 65, 165, "Record On";
  button 75, 15, 95, 165, "Record Off";
  button 105, 15, 125, 165, "Close Record Clip";
  user 15, 185, 35, 325;
  button 105, 245, 125, 325, "Cancel"
}

// The device server's settings as a panel of the preferences dialog: the packet server's
// pages (1).
resource 'DITL' (4560) {
  user 30, 16, 216, 356
}

// The device panes' context menus: the open play clips (4200, filled by code), the LCD's
// display mode (4201; item 2 stays disabled), the step size (4202), the slider's mode (4204)
// and the extra features (4205).
resource 'MENU' (4200) { "Clips" }
resource 'MENU' (4201) {
  "Display", "Current Timecode", "Device Timecode", "Remaining", "Duration", "In Point", "Out Point"
}
resource 'MENU' (4202) {
  "Step Size", "1 Frame", "2 Frames", "3 Frames", "4 Frames", "5 Frames", "10 Frames", "25 Frames"
}
resource 'MENU' (4204) { "Slider", "Shuttle", "Position", "Jog" }
resource 'MENU' (4205) {
  "Extra Features", "Open Record Clip\u{2026}", "Record On", "Record Off", "Close Record Clip", "-",
  "Get Properties"
}

// The monitors window: eight slots, each a display (odd) and its label (even), placed by code
// in four columns of two rows, with the grow box's 15 pixels below them.
resource 'DLOG' (4214) { 80, 80, 411, 840, 4214, "MPR Monitors" }
resource 'DITL' (4214) {
  user 0, 0, 10, 10; static 0, 0, 10, 10, "";
  user 0, 0, 10, 10; static 0, 0, 10, 10, "";
  user 0, 0, 10, 10; static 0, 0, 10, 10, "";
  user 0, 0, 10, 10; static 0, 0, 10, 10, "";
  user 0, 0, 10, 10; static 0, 0, 10, 10, "";
  user 0, 0, 10, 10; static 0, 0, 10, 10, "";
  user 0, 0, 10, 10; static 0, 0, 10, 10, "";
  user 0, 0, 10, 10; static 0, 0, 10, 10, ""
}

// The device settings dialog: OK (1), Cancel (2), the name (3), the device's own settings (4),
// the kind popup (5), the flags 0x1 (7), 0x2 (8), simulation (21) and autodetect (24), the
// caption (6) and the latency fields 9-20, 22 and 23.
resource 'DLOG' (4203) { 60, 60, 520, 560, 4203, "Device Settings" }
resource 'DITL' (4203) {
  button 425, 400, 445, 480, "OK";
  button 425, 310, 445, 390, "Cancel";
  user 15, 110, 35, 300;
  button 15, 320, 35, 480, "Device Settings\u{2026}";
  user 45, 110, 65, 300;
  static 75, 15, 91, 480, "General Device Settings:";
  checkbox 100, 15, 116, 240, "Control and audio panes";
  checkbox 120, 35, 136, 240, "Monitor only";
  user 150, 150, 170, 238;
  user 175, 150, 195, 238;
  user 200, 150, 220, 238;
  user 225, 150, 245, 238;
  user 250, 150, 270, 238;
  user 275, 150, 295, 238;
  user 150, 392, 170, 480;
  user 175, 392, 195, 480;
  user 200, 392, 220, 480;
  user 225, 392, 245, 480;
  user 250, 392, 270, 480;
  user 275, 392, 295, 480;
  checkbox 100, 250, 116, 480, "Simulation";
  user 300, 150, 320, 238;
  user 300, 392, 320, 480;
  checkbox 120, 250, 136, 480, "Autodetect clips"
}

// The desktop window behind every other window (behaviour option "desktop window"): no items;
// it is placed over all screens when made.
resource 'DLOG' (2000) { 0, 0, 100, 100, 2000, "Desktop" }
resource 'DITL' (2000) { }

// List chooser: the list (1) and its vertical scroll bar (2). The window is sized to the list
// and placed at the mouse when it opens.
resource 'DLOG' (2013) { 60, 60, 263, 233, 2013, "" }
resource 'DITL' (2013) {
  user 3, 3, 203, 153;
  user 3, 155, 203, 163
}

// Alert and question: OK or yes (1), Cancel or no (3), the message (5) in its caption box (6),
// the seconds left of a counting-down dialog (7); 2 and 4 are not used.
resource 'DLOG' (2004) { 100, 100, 240, 500, 2004, "" }
resource 'DITL' (2004) {
  button 105, 310, 125, 390, "";
  disabled user 0, 0, 0, 0;
  button 105, 220, 125, 300, "";
  disabled user 0, 0, 0, 0;
  user 28, 22, 92, 378;
  user 10, 10, 97, 390;
  user 107, 14, 123, 200
}

// Colour chooser: OK (1), Cancel (2), the red, green and blue fields (4-6) in the prompt's
// box (7); 3 is not used.
resource 'DLOG' (2002) { 100, 100, 200, 440, 2002, "" }
resource 'DITL' (2002) {
  button 65, 250, 85, 330, "";
  button 65, 160, 85, 240, "";
  disabled user 0, 0, 0, 0;
  user 34, 20, 50, 100;
  user 34, 120, 50, 200;
  user 34, 220, 50, 300;
  user 10, 10, 57, 330
}

// Ask string: OK (1), Cancel (2), the edited text (4) in the prompt's box (5); 3 is not used.
resource 'DLOG' (2009) { 100, 100, 200, 460, 2009, "" }
resource 'DITL' (2009) {
  button 65, 270, 85, 350, "";
  button 65, 180, 85, 260, "";
  disabled user 0, 0, 0, 0;
  user 30, 20, 46, 340;
  user 10, 10, 55, 350
}

// Save changes before closing: Save (1), Cancel (2), Don't Save (3), the question (4) in its
// caption box (6); 5 is not used. The buttons are titled and given their roles by the code.
resource 'DLOG' (2003) { 100, 100, 230, 500, 2003, "" }
resource 'DITL' (2003) {
  button 95, 310, 115, 390, "Save";
  button 95, 220, 115, 300, "Cancel";
  button 95, 10, 115, 110, "Don't Save";
  user 28, 22, 80, 378;
  disabled user 0, 0, 0, 0;
  user 10, 10, 85, 390
}

// Message and progress windows: the bar (1) and the message or the caption box (2).
resource 'DLOG' (2011) { 80, 200, 150, 560, 2011, "" }
resource 'DITL' (2011) {
  user 34, 22, 46, 338;
  user 10, 10, 58, 350
}

// Preferences: OK (1), Cancel (2), the panel list (3) with its scroll bar (4), the panel's
// caption box (5) and the appearance button (6); the code lays them out round the panels.
resource 'DLOG' (2001) { 60, 60, 400, 560, 2001, "Preferences" }
resource 'DITL' (2001) {
  button 300, 400, 320, 480, "";
  button 300, 310, 320, 390, "";
  user 20, 372, 260, 472;
  user 20, 472, 260, 487;
  user 15, 10, 295, 362;
  button 300, 12, 320, 170, "Appearance\u{2026}"
}

// Location editor: OK (1), Cancel (2), Browse (3); the fields file (4), path (5), local path
// (6), volume (7), drive (8), AFP volume (9), SMB share (10), host (11), user (12), password
// (13), workgroup (18), NFS export (19) and the whole location (15); boxes 14, 16 and 17.
resource 'DLOG' (2015) { 60, 60, 470, 600, 2015, "Location" }
resource 'DITL' (2015) {
  button 375, 450, 395, 530, "";
  button 375, 360, 395, 440, "";
  button 375, 10, 395, 110, "Browse\u{2026}";
  user 30, 20, 46, 250;
  user 30, 270, 46, 520;
  user 70, 20, 86, 250;
  user 70, 270, 86, 440;
  user 70, 460, 86, 520;
  user 135, 20, 151, 250;
  user 135, 270, 151, 520;
  user 175, 20, 191, 250;
  user 175, 270, 191, 520;
  user 215, 20, 231, 250;
  user 10, 10, 100, 530;
  user 320, 20, 336, 520;
  user 112, 10, 290, 530;
  user 300, 10, 350, 530;
  user 255, 20, 271, 250;
  user 255, 270, 271, 520
}

// File picker: OK (1), Cancel (2), the prompt's box (3), the folder's path (4), the list (5)
// with its scroll bar (6) and button (7), the name (8), the hot list (9), the volume list
// (10), the volume button (11), up one level (12), open (13), the volume's root (14) and new
// folder (15).
resource 'DLOG' (2099) { 60, 60, 460, 560, 2099, "Choose" }
resource 'DITL' (2099) {
  button 365, 410, 385, 490, "";
  button 365, 320, 385, 400, "";
  user 14, 8, 355, 492;
  user 28, 20, 46, 360;
  user 56, 20, 280, 345;
  user 56, 345, 280, 360;
  user 280, 345, 295, 360;
  user 318, 20, 334, 345;
  user 28, 375, 46, 480;
  button 56, 375, 76, 480, "";
  button 84, 375, 104, 480, "";
  button 112, 375, 132, 480, "";
  button 140, 375, 160, 480, "";
  button 168, 375, 188, 480, "";
  button 196, 375, 216, 480, ""
}

// Macro window: a group box (1) around the title (2), creation date (3), application (4),
// repeat count (5) and comment (6) fields; the event list (7) with its vertical (8) and
// horizontal (9) scroll bars.
resource 'DLOG' (2031) { 80, 80, 426, 627, 2031, "" }
resource 'DITL' (2031) {
  user 5, 5, 90, 542;
  user 10, 10, 30, 270;
  user 10, 280, 30, 532;
  user 36, 10, 56, 270;
  user 36, 280, 56, 420;
  user 62, 10, 82, 532;
  user 100, 5, 306, 526;
  user 100, 526, 306, 542;
  user 306, 5, 322, 526
}

// Event edit dialogs of the macro recorder: OK (1), Cancel (2); the menu event's playback box (3)
// with its delay (4) and repeat (5), and its info box (6) with the menu (7) and item (8) names;
// the window event's buttons only; the message event's playback box (3) with its delay (4) and
// auto-remove time (5), and the message text (6).
resource 'DLOG' (2033) { 100, 100, 330, 490, 2033, "" }
resource 'DITL' (2033) {
  button 198, 300, 218, 375, "OK";
  button 198, 215, 218, 290, "Cancel";
  user 8, 10, 82, 380;
  user 30, 20, 70, 190;
  user 30, 200, 70, 370;
  user 90, 10, 188, 380;
  user 108, 20, 144, 370;
  user 148, 20, 184, 370
}
resource 'DLOG' (2034) { 100, 100, 160, 390, 2034, "Edit: WINDOW EVENT" }
resource 'DITL' (2034) {
  button 28, 200, 48, 275, "OK";
  button 28, 115, 48, 190, "Cancel"
}
resource 'DLOG' (2035) { 100, 100, 330, 490, 2035, "" }
resource 'DITL' (2035) {
  button 198, 300, 218, 375, "OK";
  button 198, 215, 218, 290, "Cancel";
  user 8, 10, 82, 380;
  user 30, 20, 70, 190;
  user 30, 200, 70, 370;
  user 92, 10, 186, 380
}

// Tree view page: the list (1) with its vertical (2) and horizontal (3) scroll bars and four icon
// buttons (4-7); the tree view places the list and the row view places the rest.
resource 'DITL' (2014) {
  user 0, 0, 100, 100;
  user 0, 100, 100, 115;
  user 100, 0, 115, 100;
  user 100, 100, 115, 115;
  user 100, 115, 115, 130;
  user 100, 130, 115, 145;
  user 100, 145, 115, 160
}

// The file picker's hot-list panel: the list (1) with its scroll bars (2, 5) and the add (3)
// and remove (4) buttons beside them.
resource 'DITL' (2098) {
  user 10, 10, 200, 330;
  user 10, 330, 200, 345;
  user 200, 345, 215, 360;
  user 215, 345, 230, 360;
  user 200, 10, 215, 330
}

// The application's "Timings" panel: the group boxes (1-3) and the nine timings (4-12) in the
// order of the timings table, each field titled above.
resource 'DITL' (2805) {
  user 32, 18, 88, 354;
  user 96, 18, 152, 354;
  user 160, 18, 216, 354;
  user 62, 28, 78, 124;
  user 62, 138, 78, 234;
  user 62, 248, 78, 344;
  user 126, 28, 142, 124;
  user 126, 138, 142, 234;
  user 126, 248, 142, 344;
  user 190, 28, 206, 124;
  user 190, 138, 206, 234;
  user 190, 248, 206, 344
}
// The application's "MXF" panel: the group box (1) and the two folders (2, 3) of the media
// server's share, each field titled above.
resource 'DITL' (2806) {
  user 32, 18, 142, 354;
  user 67, 28, 83, 344;
  user 112, 28, 128, 344
}
// The application's "Web" panel: the group box (1), the check box that serves the web view
// (2), the listen address (3), the port (4) and the token (5), each field titled above, and a
// line of help (6), no lower than the Timings panel's last row.
resource 'DITL' (2807) {
  user 32, 18, 192, 354;
  checkbox 44, 28, 60, 344, "Serve the web view (read-only)";
  user 87, 28, 103, 234;
  user 87, 248, 103, 344;
  user 132, 28, 148, 344;
  disabled static 160, 28, 176, 344, "Beyond 127.0.0.1 a token is needed."
}
// Date picker: OK (1), Cancel (2) and the calendar's host (3). The calendar page: the month
// title (1), the previous and next month buttons (2, 3; their arrows are drawn over the title),
// the day grid (4) and the date field (5), placed relative to the host's top-left corner.
resource 'DLOG' (2042) { 100, 100, 330, 330, 2042, "Pick Date" }
resource 'DITL' (2042) {
  button 195, 150, 215, 220, "OK";
  button 195, 70, 215, 140, "Cancel";
  user 10, 10, 185, 220
}
// The duration and time-stamp panes' page: the page makes its own items.
resource 'DITL' (2044) { }
resource 'DITL' (2043) {
  user 2, 34, 15, 176;
  button 0, 0, 17, 28, " ";
  button 0, 182, 17, 210, " ";
  user 22, 0, 152, 210;
  user 160, 0, 173, 120
}

// Duration question: OK (1), Cancel (2) and the duration pane's host (3), which makes its own
// two fields (days and timecode).
resource 'DLOG' (2028) { 120, 120, 215, 420, 2028, "Duration" }
resource 'DITL' (2028) {
  button 60, 210, 80, 280, "OK";
  button 60, 130, 80, 200, "Cancel";
  user 5, 5, 50, 295
}

// Date question: OK (1), Cancel (2), year (3), month popup (4), day (5), summary (6), time (7),
// three unused items (8-10) and the group box (11) titled with the question.
resource 'DLOG' (2008) { 100, 100, 250, 420, 2008, "Date" }
resource 'DITL' (2008) {
  button 115, 230, 135, 300, "OK";
  button 115, 150, 135, 220, "Cancel";
  user 35, 20, 48, 70;
  user 35, 80, 48, 180;
  user 35, 190, 48, 230;
  user 85, 20, 98, 300;
  user 35, 240, 48, 300;
  user 0, 0, 1, 1;
  user 0, 0, 1, 1;
  user 0, 0, 1, 1;
  user 10, 10, 105, 310
}

// Schedule dialog: 1 OK, 2 Cancel, 3 the editor's tabbed pane.
resource 'DLOG' (2017) { 60, 80, 425, 575, 2017, "Schedule" }
resource 'DITL' (2017) {
  button 335, 415, 355, 485, "OK";
  button 335, 335, 355, 405, "Cancel";
  user 10, 10, 325, 485
}

// Schedule editor pages: the range page (1 start, 2 end, 3-8 exception boxes, 9 add, 10 choose
// and 11 remove preset, 12 the group box) and the day page (hour h: start 2h + 1, end 2h + 2,
// box 49 + h).
resource 'DITL' (2018) {
  user 30, 20, 43, 220;
  user 65, 20, 78, 220;
  checkbox 95, 20, 111, 130, "Exception 1";
  checkbox 95, 140, 111, 250, "Exception 6";
  checkbox 115, 20, 131, 130, "Exception 2";
  checkbox 115, 140, 131, 250, "Exception 3";
  checkbox 135, 20, 151, 130, "Exception 4";
  checkbox 135, 140, 151, 250, "Exception 5";
  button 170, 20, 190, 100, "Add Preset";
  button 170, 110, 190, 190, "Presets\u{2026}";
  button 170, 200, 190, 280, "Remove";
  user 10, 10, 160, 290
}
resource 'DITL' (2019) {
  user 10, 50, 23, 130;
  user 10, 140, 23, 220;
  user 32, 50, 45, 130;
  user 32, 140, 45, 220;
  user 54, 50, 67, 130;
  user 54, 140, 67, 220;
  user 76, 50, 89, 130;
  user 76, 140, 89, 220;
  user 98, 50, 111, 130;
  user 98, 140, 111, 220;
  user 120, 50, 133, 130;
  user 120, 140, 133, 220;
  user 142, 50, 155, 130;
  user 142, 140, 155, 220;
  user 164, 50, 177, 130;
  user 164, 140, 177, 220;
  user 186, 50, 199, 130;
  user 186, 140, 199, 220;
  user 208, 50, 221, 130;
  user 208, 140, 221, 220;
  user 230, 50, 243, 130;
  user 230, 140, 243, 220;
  user 252, 50, 265, 130;
  user 252, 140, 265, 220;
  user 10, 280, 23, 360;
  user 10, 370, 23, 450;
  user 32, 280, 45, 360;
  user 32, 370, 45, 450;
  user 54, 280, 67, 360;
  user 54, 370, 67, 450;
  user 76, 280, 89, 360;
  user 76, 370, 89, 450;
  user 98, 280, 111, 360;
  user 98, 370, 111, 450;
  user 120, 280, 133, 360;
  user 120, 370, 133, 450;
  user 142, 280, 155, 360;
  user 142, 370, 155, 450;
  user 164, 280, 177, 360;
  user 164, 370, 177, 450;
  user 186, 280, 199, 360;
  user 186, 370, 199, 450;
  user 208, 280, 221, 360;
  user 208, 370, 221, 450;
  user 230, 280, 243, 360;
  user 230, 370, 243, 450;
  user 252, 280, 265, 360;
  user 252, 370, 265, 450;
  checkbox 10, 10, 24, 46, "00";
  checkbox 32, 10, 46, 46, "01";
  checkbox 54, 10, 68, 46, "02";
  checkbox 76, 10, 90, 46, "03";
  checkbox 98, 10, 112, 46, "04";
  checkbox 120, 10, 134, 46, "05";
  checkbox 142, 10, 156, 46, "06";
  checkbox 164, 10, 178, 46, "07";
  checkbox 186, 10, 200, 46, "08";
  checkbox 208, 10, 222, 46, "09";
  checkbox 230, 10, 244, 46, "10";
  checkbox 252, 10, 266, 46, "11";
  checkbox 10, 240, 24, 276, "12";
  checkbox 32, 240, 46, 276, "13";
  checkbox 54, 240, 68, 276, "14";
  checkbox 76, 240, 90, 276, "15";
  checkbox 98, 240, 112, 276, "16";
  checkbox 120, 240, 134, 276, "17";
  checkbox 142, 240, 156, 276, "18";
  checkbox 164, 240, 178, 276, "19";
  checkbox 186, 240, 200, 276, "20";
  checkbox 208, 240, 222, 276, "21";
  checkbox 230, 240, 244, 276, "22";
  checkbox 252, 240, 266, 276, "23"
}

// Text fields' context menus: the date menu (its item 18 opens the step menu 208; the item
// numbers are fixed) and the timecode menu.
resource 'MENU' (2009) {
  "Date", "Copy", "Paste", "-", "Yesterday", "Today", "Tomorrow", "-", "First Day of This Week",
  "Last Day of This Week", "First Day of This Month", "Last Day of This Month", "-",
  "First Day of the Week", "Last Day of the Week", "First Day of the Month", "Last Day of the Month", "-",
  "Step" sub 208, "Pick Date\u{2026}"
}
resource 'MENU' (208) { "Step", "Day", "Week", "Month", "Year" }
resource 'MENU' (2012) { "Timecode", "Copy", "Paste", "-", "Zero" }
// The tree view's context menu: its entries are made each time it opens.
resource 'MENU' (10000) { "Tree" }

// The timeline's standard page, in the page's own coordinates: back (1) and forward (2), the
// slider (3), zoom out (4), reset (5) and in (6), the track list (7) and its bar (8), the
// default position (9), start date (10) and time (11), the span (12), the mode buttons move
// (13), select (14) and trim (15), end date (16) and time (17), the selection's length (18),
// the list pane's host (19), taller (20) and lower rows (21). The page lays them out anew.
resource 'DITL' (2063) {
  button 6, 8, 22, 28, "";
  button 6, 30, 22, 50, "";
  user 0, 0, 16, 100;
  button 6, 356, 22, 372, "";
  user 6, 374, 22, 390;
  button 6, 392, 22, 408, "";
  user 60, 3, 200, 600;
  user 60, 600, 200, 616;
  user 5, 237, 21, 253;
  user 4, 56, 22, 146;
  user 4, 150, 22, 236;
  user 4, 262, 22, 352;
  user 4, 470, 22, 488;
  user 4, 490, 22, 508;
  user 4, 510, 22, 528;
  user 25, 56, 43, 146;
  user 25, 150, 43, 236;
  user 25, 262, 43, 352;
  user 4, 560, 44, 600;
  button 6, 410, 22, 426, "";
  button 6, 428, 22, 444, ""
}
// The timeline's list page: the owner fills it.
resource 'DITL' (2064) { }

// The print layer's page preview.
resource 'DLOG' (2010) { 40, 5, 600, 800, 2010, "Page preview" }
resource 'DITL' (2010) { }

// The movie layer's windows: the hidden movie window made at start, and the window of level
// meters (its meters are added when it is made; its width follows their number).
resource 'DLOG' (2300) { 60, 60, 300, 380, 2300, "Movie" }
resource 'DITL' (2300) { }
resource 'DLOG' (2302) { 60, 400, 160, 420, 2302, "VU" }
resource 'DITL' (2302) { }

// The data router's monitor: the number fields and the button that set a cross-point above
// the tree of levels, ports and connections (its height follows the window).
resource 'DLOG' (3952) { 60, 60, 460, 760, 3952, "Built-in Router" }
resource 'DITL' (3952) {
  user 40, 0, 400, 700;
  user 10, 50, 30, 130;
  user 10, 240, 30, 320;
  user 10, 400, 30, 480;
  button 10, 520, 30, 600, "Set"
}

// The transcode relay's progress: preview area, progress bar, preview check box, speed, stop.
resource 'DLOG' (3960) { 80, 80, 410, 460, 3960, "Transcode" }
resource 'DITL' (3960) {
  user 10, 10, 240, 370;
  user 248, 10, 262, 370;
  checkbox 272, 10, 288, 110, "Preview";
  user 296, 120, 316, 250;
  button 294, 290, 314, 370, "Stop"
}

// ---- pictures -------------------------------------------------------------------------------

// The two background patterns of the views (plain and wood): empty 8 x 8 pictures, so the
// backgrounds come out in the view's own colour.
data 'PICT' (2000) { u16 0  rect 0, 0, 8, 8  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24  u16 0x00FF }
data 'PICT' (2001) { u16 0  rect 0, 0, 8, 8  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24  u16 0x00FF }

// ---- cursors --------------------------------------------------------------------------------

// The watch, shown while the font list is built.
resource 'CURS' (4) {
  hotspot 8, 8,
  "....XXXXXX......", "....XooooX......", "....XXXXXX......", "...XXooooXX.....",
  "..XooooXoooX....", ".XoooooXooooX...", ".XoooooXooooX...", "XooooooXoooooX..",
  "XooooooXXXXooX..", "XoooooooooooooX.", ".XooooooooooX...", ".XooooooooooX...",
  "..XooooooooX....", "...XXXXXXXX.....", "....XooooX......", "....XXXXXX......"
}

// Busy: a synchronous name resolution is waiting.
resource 'CURS' (2000) {
  hotspot 8, 7,
  "XXXXXXXXXXXXXXX.", "XoooooooooooooX.", ".XoooooooooooX..", "..XoooooooooX...",
  "...XoooooooX....", "....XoooooX.....", ".....XoooX......", "......XoX.......",
  "......XoX.......", ".....XoXoX......", "....XoooooX.....", "...XoooXoooX....",
  "..XoooXXXoooX...", ".XoooXXXXXoooX..", "XoooXXXXXXXoooX.", "XXXXXXXXXXXXXXX."
}

// Dragging a window or a row: a closed hand.
resource 'CURS' (2007) {
  hotspot 8, 8,
  "................", "................", "................", "....XX.XX.XX....",
  "...XooXooXooXX..", "...XooooooooXoX.", "....XoooooooooX.", "...XXoooooooooX.",
  "..XooooooooooX..", "..XoooooooooooX.", "...XoooooooooX..", "....XooooooooX..",
  ".....XoooooooX..", "......XooooooX..", "......XooooooX..", "................"
}

// Resizing the toolbar upwards and downwards.
resource 'CURS' (2009) {
  hotspot 7, 7,
  ".......X........", "......XoX.......", ".....XoooX......", "....XoooooX.....",
  "...XXXXoXXXX....", "......XoX.......", "XXXXXXXoXXXXXXX.", "XoooooooooooooX.",
  "XXXXXXXoXXXXXXX.", "......XoX.......", "...XXXXoXXXX....", "....XoooooX.....",
  ".....XoooX......", "......XoX.......", ".......X........", "................"
}
resource 'CURS' (2010) {
  hotspot 7, 7,
  ".......X........", "......XoX.......", ".....XoooX......", "....XoooooX.....",
  "...XXXXoXXXX....", "......XoX.......", "......XoX.......", "......XoX.......",
  "......XoX.......", "......XoX.......", "...XXXXoXXXX....", "....XoooooX.....",
  ".....XoooX......", "......XoX.......", ".......X........", "................"
}

// A context menu is open: the arrow with a small menu beside it.
resource 'CURS' (2012) {
  hotspot 1, 1,
  "X...............", "XX..............", "XoX.............", "XooX............",
  "XoooX...........", "XooooX..........", "XoooooX.........", "XooooooX........",
  "XoooooooX.XXXXX.", "XooooXXXXXXoooX.", "XooXoX....XXXXX.", "XoX.XoX...XoooX.",
  "XX..XoX...XXXXX.", "X....XoX..XoooX.", ".....XoX..XXXXX.", "......X........."
}

// The arrow.
resource 'CURS' (2001) {
  hotspot 1, 1,
  "X...............", "XX..............", "XoX.............", "XooX............",
  "XoooX...........", "XooooX..........", "XoooooX.........", "XooooooX........",
  "XoooooooX.......", "XooooXXXXX......", "XooXooX.........", "XoX.XooX........",
  "XX..XooX........", "X....XooX.......", ".....XooX.......", "......XX........"
}

// Over a vertical divider: resizing left and right.
resource 'CURS' (2004) {
  hotspot 7, 7,
  "......XXXX......", "......XooX......", "......XooX......", "...X..XooX..X...",
  "..XX..XooX..XX..", ".XoXXXXooXXXXoX.", "XoooooooooooooX.", ".XoXXXXooXXXXoX.",
  "..XX..XooX..XX..", "...X..XooX..X...", "......XooX......", "......XooX......",
  "......XXXX......", "................", "................", "................"
}

// Dragging an outline, or over no drop target.
resource 'CURS' (2005) {
  hotspot 1, 1,
  "X...............", "XX..............", "XoX.............", "XooX............",
  "XoooX...........", "XooooX..........", "XoooooX.........", "XooXXXX.........",
  "XoX.............", "XX..X.X.X.X.....", "X...............", ".....X.....X....",
  "................", ".....X.....X....", "................", ".....X.X.X.X...."
}

// Over a target that accepts the drop.
resource 'CURS' (2011) {
  hotspot 1, 1,
  "X...............", "XX..............", "XoX.............", "XooX............",
  "XoooX...........", "XooooX..........", "XoooooX.........", "XooooooX........",
  "XooXXXXX........", "XoX.....XXX.....", "XX......XoX.....", "X.....XXXoXXX...",
  "......XoooooX...", "......XXXoXXX...", "........XoX.....", "........XXX....."
}

// Over a horizontal divider, or a row over its own view: resizing up and down.
resource 'CURS' (2014) {
  hotspot 7, 7,
  "......X.........", ".....XoX........", "....XoooX.......", "...XXXoXXX......",
  ".....XoX........", ".....XoX........", "XXXXXXoXXXXXX...", "XoooooooooooX...",
  "XoooooooooooX...", "XXXXXXoXXXXXX...", ".....XoX........", ".....XoX........",
  "...XXXoXXX......", "....XoooX.......", ".....XXX........", "................"
}

// Moving a list column (option held over the header): the column lifted, arrows both ways.
resource 'CURS' (2002) {
  hotspot 9, 7,
  "XXXXXXXXXXXXXXX.", "XoooooooooooooX.", "XoXXXXXXXXXXXoX.", "XoooooooooooooX.",
  "XXXXXXXXXXXXXXX.", "................", "...X.......X....", "..XX.......XX...",
  ".XoXXXXXXXXXoX..", "XoooooooooooooX.", ".XoXXXXXXXXXoX..", "..XX.......XX...",
  "...X.......X....", "................", "................", "................"
}

// The images below are ours: nothing names what 2003, 2006 and 2008 show, so they are the
// usual copy arrow, crosshair and refusal for the ids the program keeps free.
resource 'CURS' (2003) {
  hotspot 1, 1,
  "X...............", "XX..............", "XoX.............", "XooX............",
  "XoooX...........", "XooooX..........", "XoooooX.........", "XooooooX........",
  "XoooooooX.......", "XooooXXXXX......", "XooXooX.....X...", "XoX.XooX....X...",
  "XX..XooX..XXXXX.", "X....XooX...X...", ".....XooX...X...", "......XX........"
}
resource 'CURS' (2006) {
  hotspot 7, 7,
  ".......X........", ".......X........", ".......X........", ".......X........",
  ".......X........", ".......X........", "................", "XXXXXX...XXXXXX.",
  "................", ".......X........", ".......X........", ".......X........",
  ".......X........", ".......X........", ".......X........", "................"
}
resource 'CURS' (2008) {
  hotspot 7, 7,
  "....oXXXXXo.....", "..oXXXXXXXXXo...", ".oXXXXoooXXXXo..", ".XXXXooooooXXX..",
  "oXXXXXooooooXXo.", "XXXoXXXoooooXXX.", "XXoooXXXoooooXX.", "XXooooXXXooooXX.",
  "XXoooooXXXoooXX.", "XXXoooooXXXoXXX.", "oXXooooooXXXXXo.", ".XXXooooooXXXX..",
  ".oXXXXoooXXXXo..", "..oXXXXXXXXXo...", "....oXXXXXo.....", "................"
}

// The timeline: selecting (2016), trimming a start edge (2017) and an end edge (2018), a
// move where the item may not drop (2019), trim mode over the tracks (2020), a trim the owner
// marks (2021).
resource 'CURS' (2016) {
  hotspot 8, 7,
  "..XXX...XXX.....", "..XoX...XoX.....", "..XoX...XoX.....", "..XoXXXXXoX.....",
  "..XooooooooX....", "..XoXXXXXoX.....", "..XoX...XoX.....", "..XoX...XoX.....",
  "..XoX...XoX.....", "..XoX...XoX.....", "..XoX...XoX.....", "..XoX...XoX.....",
  "..XoX...XoX.....", "..XoX...XoX.....", "..XXX...XXX.....", "................"
}
resource 'CURS' (2017) {
  hotspot 8, 6,
  "......XXXXX.....", "......XoooX.....", "......XoXXX.....", "...X..XoX.......",
  "..XX..XoX.......", ".XoXXXXoX.......", "XoooooooX.......", ".XoXXXXoX.......",
  "..XX..XoX.......", "...X..XoX.......", "......XoXXX.....", "......XoooX.....",
  "......XXXXX.....", "................", "................", "................"
}
resource 'CURS' (2018) {
  hotspot 8, 6,
  ".....XXXXX......", ".....XoooX......", ".....XXXoX......", ".......XoX..X...",
  ".......XoX..XX..", ".......XoXXXXoX.", ".......XoooooooX", ".......XoXXXXoX.",
  ".......XoX..XX..", ".......XoX..X...", ".....XXXoX......", ".....XoooX......",
  ".....XXXXX......", "................", "................", "................"
}
resource 'CURS' (2019) {
  hotspot 7, 7,
  "....XXXXXX......", "..XXooooooXX....", ".XooXXXXXXooX...", ".XoXX....XXoX...",
  "XoXoX.....XXoX..", "XoX.XX.....XoX..", "XoX..XX....XoX..", "XoX...XX...XoX..",
  "XoX....XX..XoX..", "XoX.....XX.XoX..", ".XoX.....XXoX...", ".XoXX....XXoX...",
  "..XooXXXXooX....", "...XXooooXX.....", ".....XXXX.......", "................"
}
resource 'CURS' (2020) {
  hotspot 7, 7,
  ".......X........", ".......X........", ".......X........", "...X...X...X....",
  "..XX...X...XX...", ".XoXXXXXXXXXoX..", "XoooooooooooooX.", ".XoXXXXXXXXXoX..",
  "..XX...X...XX...", "...X...X...X....", ".......X........", ".......X........",
  ".......X........", "................", "................", "................"
}
resource 'CURS' (2021) {
  hotspot 7, 7,
  ".....XXXXX......", ".....XoooX......", ".....XoooX......", "...X.XoooX.X....",
  "..XX.XoooX.XX...", ".XoXXXoooXXXoX..", "XoooooooooooooX.", ".XoXXXoooXXXoX..",
  "..XX.XoooX.XX...", "...X.XoooX.X....", ".....XoooX......", ".....XoooX......",
  ".....XXXXX......", "................", "................", "................"
}

// ---- icon button sets ---------------------------------------------------------------------------

// The macro editor's tool buttons: the colour icons of entries 0 (off), 1 (off, disabled), 2 (on),
// 3 (on, disabled) and 6 (value 3); 0 = none, so a disabled button shows its icon dimmed. The
// buttons that stay down while they act (save, cut, play, stop, record) show their pressed
// face when on.
resource 'GSSB' (2016) { 2016, 0, 0, 0, 0 }
resource 'GSSB' (2017) { 2017, 0, 0, 0, 0 }
resource 'GSSB' (2018) { 2018, 0, 2019, 0, 0 }
resource 'GSSB' (2020) { 2020, 0, 0, 0, 0 }
resource 'GSSB' (2021) { 2021, 0, 2022, 0, 0 }
resource 'GSSB' (2023) { 2023, 0, 0, 0, 0 }
resource 'GSSB' (2024) { 2024, 0, 0, 0, 0 }
resource 'GSSB' (2025) { 2025, 0, 2026, 0, 0 }
resource 'GSSB' (2027) { 2027, 0, 2028, 0, 0 }
resource 'GSSB' (2029) { 2029, 0, 2030, 0, 0 }
resource 'GSSB' (2031) { 2031, 0, 0, 0, 0 }
resource 'GSSB' (2032) { 2032, 0, 0, 0, 0 }

// ---- the HID controller driver ----------------------------------------------------------------

// Settings window: the action list (1) with its vertical (2) and horizontal (3) scroll bars,
// and the devices tree's page (4). The size hook lays them out again at every size.
resource 'DLOG' (2800) { 80, 80, 520, 640, 2800, "HIFD Control" }
resource 'DITL' (2800) {
  user 225, 3, 404, 524;
  user 225, 524, 404, 540;
  user 404, 3, 420, 524;
  user 0, 0, 220, 560
}

// Control properties: OK (1), Cancel (2), the minimum, maximum and dead zone (3-5), centred
// (6), reversed (7), auto-centre (8), the group box (9), the stored flag 0x08 (10) and jog (11).
resource 'DLOG' (2801) { 120, 160, 400, 520, 2801, "Control Properties" }
resource 'DITL' (2801) {
  button 245, 255, 265, 345, "OK";
  button 245, 150, 265, 240, "Cancel";
  user 30, 20, 50, 340;
  user 60, 20, 80, 340;
  user 90, 20, 110, 340;
  checkbox 120, 20, 136, 340, "Centered";
  checkbox 140, 20, 156, 340, "Reverse";
  checkbox 160, 20, 176, 340, "Auto-Center";
  user 5, 10, 235, 350;
  checkbox 180, 20, 196, 340, "Flag 0x08";
  checkbox 200, 20, 216, 340, "Jog"
}

// The settings window's context menu: import, export, close.
resource 'MENU' (2800) {
  "HIFD",
  /* 1 */ "Import Settings...",
  /* 2 */ "Export Settings...",
  /* 3 */ "-",
  /* 4 */ "Close Window"
}

// ---- colour icons -----------------------------------------------------------------------------

// The row view's icon buttons A to D (their tooltips are string list 2001): add a row, remove
// the selected rows, edit the selected row, find rows.
resource 'cicn' (2000) { png "icons/2000.png" }
resource 'cicn' (2001) { png "icons/2001.png" }
resource 'cicn' (2002) { png "icons/2002.png" }
// The data router monitor's rows: level, destination, source.
resource 'cicn' (3950) { png "icons/3950.png" }
resource 'cicn' (3951) { png "icons/3951.png" }
resource 'cicn' (3952) { png "icons/3952.png" }
resource 'cicn' (2003) { png "icons/2003.png" }

// The macro editor's tool buttons; icons 2019, 2022, 2026, 2028 and 2030 are the pressed
// faces. The PNG files are written by icons/make_icons.py.
resource 'cicn' (2016) { png "icons/2016.png" }
resource 'cicn' (2017) { png "icons/2017.png" }
resource 'cicn' (2018) { png "icons/2018.png" }
resource 'cicn' (2019) { png "icons/2019.png" }
resource 'cicn' (2020) { png "icons/2020.png" }
resource 'cicn' (2021) { png "icons/2021.png" }
resource 'cicn' (2022) { png "icons/2022.png" }
resource 'cicn' (2023) { png "icons/2023.png" }
resource 'cicn' (2024) { png "icons/2024.png" }
resource 'cicn' (2025) { png "icons/2025.png" }
resource 'cicn' (2026) { png "icons/2026.png" }
resource 'cicn' (2027) { png "icons/2027.png" }
resource 'cicn' (2028) { png "icons/2028.png" }
resource 'cicn' (2029) { png "icons/2029.png" }
resource 'cicn' (2030) { png "icons/2030.png" }
resource 'cicn' (2031) { png "icons/2031.png" }
resource 'cicn' (2032) { png "icons/2032.png" }

// The device server's, the station clock's and the timecode reader's preference panels.
resource 'cicn' (4560) { png "icons/4560.png" }
resource 'cicn' (4670) { png "icons/4670.png" }
resource 'cicn' (4700) { png "icons/4700.png" }

// The tree view's folder icon (2042) and its open/close buttons (2043 closed, 2044 open).
resource 'cicn' (4200) { png "icons/4200.png" }
resource 'cicn' (4201) { png "icons/4201.png" }
resource 'cicn' (4202) { png "icons/4202.png" }
resource 'cicn' (4203) { png "icons/4203.png" }
resource 'cicn' (4204) { png "icons/4204.png" }
resource 'cicn' (4205) { png "icons/4205.png" }
resource 'cicn' (4206) { png "icons/4206.png" }
resource 'cicn' (4207) { png "icons/4207.png" }
resource 'cicn' (4208) { png "icons/4208.png" }
resource 'cicn' (4209) { png "icons/4209.png" }
resource 'cicn' (4210) { png "icons/4210.png" }
resource 'cicn' (4211) { png "icons/4211.png" }
resource 'cicn' (4212) { png "icons/4212.png" }
resource 'cicn' (4213) { png "icons/4213.png" }
resource 'cicn' (4214) { png "icons/4214.png" }
resource 'cicn' (4215) { png "icons/4215.png" }
resource 'cicn' (4216) { png "icons/4216.png" }
resource 'cicn' (4217) { png "icons/4217.png" }
resource 'cicn' (4218) { png "icons/4218.png" }
resource 'cicn' (4219) { png "icons/4219.png" }
resource 'cicn' (4220) { png "icons/4220.png" }
resource 'cicn' (2042) { png "icons/2042.png" }
resource 'cicn' (2043) { png "icons/2043.png" }
resource 'cicn' (2044) { png "icons/2044.png" }

// The HID controller driver's tree items.
resource 'cicn' (2800) { png "icons/2800.png" }
// The application's "MXF" preferences panel.
resource 'cicn' (2806) { png "icons/2806.png" }
// The application's "Web" preferences panel.
resource 'cicn' (2807) { png "icons/2807.png" }

// The timeline's buttons: zoom reset (2045), select (2046), trim (2047), the default position
// (2049) and move (2050).
resource 'cicn' (2045) { png "icons/2045.png" }
resource 'cicn' (2046) { png "icons/2046.png" }
resource 'cicn' (2047) { png "icons/2047.png" }
resource 'cicn' (2049) { png "icons/2049.png" }
resource 'cicn' (2050) { png "icons/2050.png" }

// ---- colour table ---------------------------------------------------------------------------

// The interface's sixteen colours, for 4-bit offscreens that ask for the application's table.
resource 'clut' (128) {
  65535, 65535, 65535;  64512, 62333, 1327;  65535, 25738, 652;  56683, 2242, 1698;
  62167, 2134, 34028;  18147, 0, 42302;  0, 0, 54272;  577, 43860, 60159;
  7969, 46995, 5169;  0, 25775, 4528;  22016, 11421, 1316;  36444, 29041, 14363;
  49152, 49152, 49152;  32768, 32768, 32768;  16384, 16384, 16384;  0, 0, 0
}

// ---- the application's own windows ---------------------------------------------------------

// The database's table settings (9206) and backup setup (9214) dialogs and their texts:
// the open-cursor alert (5), the conversion's progress title (6), the conversion question
// (25), the index-flags alert (26), a new field's name (27), the field titles (28-34, 37-42),
// the group boxes (35, 36, 56), the backup texts (55, 57-60); the base monitor's list headers
// (8-11), cache column (12, 13), context-menu questions (14-17) and display titles (18-24, 51-54).
resource 'STR#' (9200, "Database windows") {
  /*  1 */ "",
  /*  2 */ "",
  /*  3 */ "",
  /*  4 */ "",
  /*  5 */ "The table cannot be converted while record lists or cursors are open on it.",
  /*  6 */ "Converting",
  /*  7 */ "",
  /*  8 */ "Table",
  /*  9 */ "Records",
  /* 10 */ "Indexes",
  /* 11 */ "Record Cache",
  /* 12 */ " slots",
  /* 13 */ "No record cache",
  /* 14 */ "Pack the selected tables? Free record slots are given back.",
  /* 15 */ "Pack the container files of this table too?",
  /* 16 */ "Rebuild every index of the selected tables?",
  /* 17 */ "Add 2000 test records to each selected table?",
  /* 18 */ "Writes",
  /* 19 */ "Cursors",
  /* 20 */ "Reads",
  /* 21 */ "Idx Loaded",
  /* 22 */ "Idx Total",
  /* 23 */ "Index Q",
  /* 24 */ "Maint.",
  /* 25 */ "The fields of the table changed. Convert the table now?",
  /* 26 */ "Only index settings changed: the indexes are rebuilt when the base is next opened.",
  /* 27 */ "New Field",
  /* 28 */ "Record Cache (KB)",
  /* 29 */ "Index Cache (KB)",
  /* 30 */ "Index Block (KB)",
  /* 31 */ "Flush Delay (s)",
  /* 32 */ "Save Delay (s)",
  /* 33 */ "Data Location",
  /* 34 */ "Keep Open (s)",
  /* 35 */ "Storage:",
  /* 36 */ "Fields:",
  /* 37 */ "Count",
  /* 38 */ "Field Name",
  /* 39 */ "Size",
  /* 40 */ "Flags",
  /* 41 */ "Mask",
  /* 42 */ "Write Delay (s)",
  /* 43 */ "",
  /* 44 */ "",
  /* 45 */ "",
  /* 46 */ "",
  /* 47 */ "",
  /* 48 */ "",
  /* 49 */ "",
  /* 50 */ "",
  /* 51 */ "Idx Dirty",
  /* 52 */ "Trans.",
  /* 53 */ "Running",
  /* 54 */ "Scans, Hits %",
  /* 55 */ "Backup Times",
  /* 56 */ "Backup:",
  /* 57 */ "Backup Folder",
  /* 58 */ "Last Backup",
  /* 59 */ "No folder chosen",
  /* 60 */ "Never"
}

// The field types, item n for type n.
resource 'MENU' (9205) {
  "Type", "Relation", "Unsigned Long", "Hex Long", "Unsigned Short", "Long", "Short", "Float",
  "String 15", "String 31", "String 63", "String 255", "Password", "Address", "File", "Blob",
  "Boolean", "Date", "Time", "Time Stamp", "Duration", "Access", "Record", "Container",
  "Schedule", "Synchro", "Double"
}
resource 'MENU' (9206) { "Fill", "Records" }

// Table settings: OK (1), Cancel (2), the field list (3) with its bar (4) and buttons (7 add,
// 6 delete), the group boxes (5 fields, 17 storage), the storage fields and boxes, and the
// selected field's type (19), name (20), size (21) and flags.
resource 'DLOG' (9206) { 40, 40, 560, 600, 9206, "Table Settings" }
resource 'DITL' (9206) {
  /*  1 */ button 490, 470, 510, 550, "OK";
  /*  2 */ button 490, 380, 510, 460, "Cancel";
  /*  3 */ user 34, 20, 224, 244;
  /*  4 */ user 34, 244, 224, 260;
  /*  5 */ user 10, 10, 476, 270;
  /*  6 */ user 0, 0, 0, 0;
  /*  7 */ user 0, 0, 0, 0;
  /*  8 */ user 34, 290, 66, 410;
  /*  9 */ checkbox 396, 20, 412, 130, "Unique";
  /* 10 */ checkbox 396, 140, 412, 260, "Indexed";
  /* 11 */ user 154, 290, 186, 394;
  /* 12 */ checkbox 418, 20, 434, 130, "Keep Loaded";
  /* 13 */ user 154, 420, 186, 540;
  /* 14 */ checkbox 374, 20, 390, 130, "Hidden";
  /* 15 */ checkbox 274, 290, 290, 410, "Option A";
  /* 16 */ user 74, 290, 106, 394;
  /* 17 */ user 10, 280, 476, 550;
  /* 18 */ checkbox 374, 140, 390, 260, "Default Sort";
  /* 19 */ user 242, 60, 262, 244;
  /* 20 */ user 270, 20, 302, 244;
  /* 21 */ user 310, 20, 342, 130;
  /* 22 */ user 394, 330, 414, 410;
  /* 23 */ user 386, 420, 418, 540;
  /* 24 */ checkbox 296, 290, 312, 410, "Read Only";
  /* 25 */ checkbox 274, 420, 290, 540, "Option B";
  /* 26 */ checkbox 296, 420, 312, 540, "Enciphered";
  /* 27 */ user 234, 290, 266, 540;
  /* 28 */ user 74, 420, 106, 540;
  /* 29 */ checkbox 318, 290, 334, 540, "Keep Freed Numbers Unused";
  /* 30 */ user 194, 290, 226, 410;
  /* 31 */ user 346, 290, 378, 394;
  /* 32 */ user 346, 420, 378, 540;
  /* 33 */ checkbox 440, 20, 456, 260, "Record Head";
  /* 34 */ checkbox 418, 140, 434, 260, "Length First";
  /* 35 */ user 114, 290, 146, 410;
  /* 36 */ checkbox 352, 140, 368, 260, "Case Sensitive"
}

// Backup setup: OK (1), Cancel (2), the folder (3, a click picks it), the group box (4), the
// switches (5 scheduled backups, 6 straight into the folder), the schedule (7), the time of
// the last backup (8).
resource 'DLOG' (9214) { 60, 60, 300, 520, 9214, "Base Setup" }
resource 'DITL' (9214) {
  /*  1 */ button 205, 370, 225, 450, "OK";
  /*  2 */ button 205, 280, 225, 360, "Cancel";
  /*  3 */ user 34, 20, 66, 440;
  /*  4 */ user 10, 10, 190, 450;
  /*  5 */ checkbox 80, 20, 96, 260, "Scheduled Backups";
  /*  6 */ checkbox 104, 20, 120, 260, "Into the Folder Itself";
  /*  7 */ button 80, 300, 100, 440, "Backup Times\u{2026}";
  /*  8 */ disabled user 140, 20, 172, 300
}

// The task list's context menu: filled with the preset names when it opens.
resource 'MENU' (131) { "Presets" }

// The preset editor's container popup: each item's code is in the editor's table.
resource 'MENU' (132) {
  "Container",
  /*  1 */ "DV Stream",
  /*  2 */ "-",
  /*  3 */ "QuickTime Wrapped (22)",
  /*  4 */ "QuickTime Wrapped (20)",
  /*  5 */ "QuickTime Wrapped (1022)",
  /*  6 */ "QuickTime Wrapped (other)",
  /*  7 */ "-",
  /*  8 */ "AIFF",
  /*  9 */ "-",
  /* 10 */ "Copy",
  /* 11 */ "Register Only",
  /* 12 */ "-",
  /* 13 */ "Media Dir Reference",
  /* 14 */ "Folder Wrap",
  /* 15 */ "Split Audio Join"
}

// The monitor window: the task list (1) with its bar (2), horizontal bar (5) and buttons (3,
// 4); reset (7); processing active (8); the preset list (9) with its bar (11) and buttons (13
// new, 12 delete); the lamps of a pass (10) and of a scan (14); the progress bar (15); the
// element at the right edge (16); add finished files again (17); the monitor list (18) with
// its bar (19) and buttons (21 new, 20 delete). 6 is not used. The size routine places the
// lists, the bar and element 16.
resource 'DLOG' (2803) { 40, 40, 600, 680, 2803, "VEXA Relayon Monitor" }
resource 'DITL' (2803) {
  user 300, 3, 540, 620;
  user 300, 620, 540, 636;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 540, 3, 556, 620;
  disabled user 0, 0, 0, 0;
  button 8, 330, 28, 410, "Reset";
  checkbox 10, 10, 26, 100, "Active";
  user 60, 3, 170, 620;
  checkbox 32, 10, 48, 80, "Pass";
  user 60, 620, 170, 636;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  checkbox 32, 90, 48, 160, "Scan";
  user 8, 440, 24, 637;
  disabled static 30, 440, 46, 636, "";
  checkbox 10, 110, 26, 320, "Add finished files again";
  user 190, 3, 270, 620;
  user 190, 620, 270, 636;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  static 8, 404, 24, 436, "One:"
}

// The preset editor: OK (1) and Cancel (2), untitled so that they take the dialogs' titles, the group boxes (3, 17, 40, 41, 42), the text and
// number fields, the container popup (8), the address buttons (7, 16), the folder buttons
// (10, 25, 13) and the option check boxes (each holds one bit of the preset's options; 52 and
// 53 the two of delivered bytes: no read-back, and the ASC MHL history).
resource 'DLOG' (2802) { 40, 40, 640, 800, 2802, "Preset" }
resource 'DITL' (2802) {
  /*  1 */ button 570, 670, 590, 750, "";
  /*  2 */ button 570, 580, 590, 660, "";
  /*  3 */ user 10, 10, 284, 370;
  /*  4 */ user 50, 20, 66, 250;
  /*  5 */ user 90, 390, 106, 560;
  /*  6 */ checkbox 35, 390, 51, 740, "Create Clip @ VEXA Playout";
  /*  7 */ button 160, 390, 180, 560, "Playout Address\u{2026}";
  /*  8 */ user 254, 20, 274, 300;
  /*  9 */ user 170, 20, 186, 270;
  /* 10 */ button 168, 280, 188, 360, "Choose\u{2026}";
  /* 11 */ checkbox 395, 20, 411, 190, "Re-save Movie";
  /* 12 */ user 130, 20, 146, 270;
  /* 13 */ button 128, 280, 148, 360, "Choose\u{2026}";
  /* 14 */ checkbox 413, 20, 429, 190, "Strip Extension";
  /* 15 */ checkbox 235, 390, 251, 740, "Create Clip @ VEXA Production";
  /* 16 */ button 390, 390, 410, 560, "Production Address\u{2026}";
  /* 17 */ user 10, 380, 200, 750;
  /* 18 */ checkbox 305, 20, 321, 190, "DV Codec Filter";
  /* 19 */ checkbox 323, 20, 339, 190, "Audio Rate Filter";
  /* 20 */ checkbox 341, 20, 357, 190, "48 kHz";
  /* 21 */ checkbox 359, 20, 375, 190, "44.1 kHz";
  /* 22 */ checkbox 377, 20, 393, 190, "32 kHz";
  /* 23 */ checkbox 305, 195, 321, 365, "Existing: Error";
  /* 24 */ user 210, 20, 226, 270;
  /* 25 */ button 208, 280, 228, 360, "Choose\u{2026}";
  /* 26 */ checkbox 359, 195, 375, 365, "Second Copy As Is";
  /* 27 */ checkbox 377, 195, 393, 365, "Both Folders";
  /* 28 */ checkbox 395, 195, 411, 365, "Work Folder";
  /* 29 */ user 470, 390, 486, 560;
  /* 30 */ checkbox 413, 195, 429, 365, "Keep Timecode";
  /* 31 */ checkbox 431, 195, 447, 365, "Wrap Option 1";
  /* 32 */ checkbox 449, 195, 465, 365, "Wrap Option 2";
  /* 33 */ user 290, 570, 306, 740;
  /* 34 */ user 330, 390, 346, 560;
  /* 35 */ checkbox 360, 390, 376, 560, "Production Flag 1";
  /* 36 */ checkbox 360, 570, 376, 740, "Production Flag 2";
  /* 37 */ checkbox 431, 20, 447, 190, "Duration of Source";
  /* 38 */ user 290, 390, 306, 560;
  /* 39 */ user 90, 570, 106, 728;
  /* 40 */ user 210, 380, 420, 750;
  /* 41 */ user 292, 10, 560, 370;
  /* 42 */ user 430, 380, 560, 750;
  /* 43 */ checkbox 500, 390, 516, 740, "Underscore Name";
  /* 44 */ checkbox 323, 195, 339, 365, "Existing: Delete";
  /* 45 */ user 50, 270, 66, 350;
  /* 46 */ checkbox 449, 20, 465, 190, "Reject Reference Movies";
  /* 47 */ checkbox 518, 390, 534, 740, "Reserved";
  /* 48 */ user 130, 390, 146, 740;
  /* 49 */ user 90, 20, 106, 160;
  /* 50 */ checkbox 341, 195, 357, 365, "Existing: Counter";
  /* 51 */ user 90, 190, 106, 350;
  /* 52 */ checkbox 467, 20, 483, 190, "Size Check Only";
  /* 53 */ checkbox 467, 195, 483, 365, "ASC MHL"
}

// The monitor editor: OK (1), Cancel (2), the group boxes (3, 13, 20), the fields, the option
// check boxes (6 playout, 11 production, 8 no zero-length clips), the address buttons (7, 12)
// and the media-server button (9) with the device's name (10). 16, 17 and 21 are not used.
resource 'DLOG' (2804) { 60, 60, 460, 700, 2804, "Monitor" }
resource 'DITL' (2804) {
  /*  1 */ button 365, 550, 385, 630, "";
  /*  2 */ button 365, 460, 385, 540, "";
  /*  3 */ user 10, 10, 200, 310;
  /*  4 */ user 50, 20, 66, 300;
  /*  5 */ user 90, 330, 106, 620;
  /*  6 */ checkbox 35, 330, 51, 620, "Create Clip @ VEXA Playout";
  /*  7 */ button 160, 330, 180, 480, "Playout Address\u{2026}";
  /*  8 */ checkbox 170, 20, 186, 300, "Skip Clips of Zero Duration";
  /*  9 */ button 130, 20, 150, 160, "Media Server\u{2026}";
  /* 10 */ disabled static 132, 170, 148, 300, "";
  /* 11 */ checkbox 225, 330, 241, 620, "Create Clip @ VEXA Production";
  /* 12 */ button 330, 330, 350, 480, "Production Address\u{2026}";
  /* 13 */ user 10, 320, 190, 630;
  /* 14 */ user 270, 480, 286, 620;
  /* 15 */ user 310, 480, 326, 620;
  /* 16 */ disabled user 0, 0, 0, 0;
  /* 17 */ disabled user 0, 0, 0, 0;
  /* 18 */ user 270, 330, 286, 470;
  /* 19 */ user 130, 330, 146, 610;
  /* 20 */ user 200, 320, 355, 630;
  /* 21 */ disabled user 0, 0, 0, 0;
  /* 22 */ user 90, 20, 106, 150;
  /* 23 */ user 90, 160, 106, 290
}

// The about box: no items; the window takes the size of picture 3301.
resource 'DLOG' (2016) { 100, 100, 360, 560, 2016, "" }
resource 'DITL' (2016) { }

// The about box's picture: a night-blue field with a lighter band along its bottom, and on
// its left half, where no text is drawn, the program's emblem: a signal's rings round a dot.
data 'PICT' (3301) {
  u16 0  rect 0, 0, 260, 460  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24
  u16 0x001A  u16 0x1C1C  u16 0x2E2E  u16 0x5050
  u16 0x0031  rect 0, 0, 260, 460
  u16 0x001A  u16 0x2E2E  u16 0x4A4A  u16 0x7A7A
  u16 0x0031  rect 200, 0, 260, 460
  u16 0x001A  u16 0x5A5A  u16 0x8A8A  u16 0xC8C8
  u16 0x0051  rect 30, 45, 170, 185
  u16 0x001A  u16 0x1C1C  u16 0x2E2E  u16 0x5050
  u16 0x0051  rect 40, 55, 160, 175
  u16 0x001A  u16 0x7A7A  u16 0xAAAA  u16 0xE0E0
  u16 0x0051  rect 55, 70, 145, 160
  u16 0x001A  u16 0x1C1C  u16 0x2E2E  u16 0x5050
  u16 0x0051  rect 65, 80, 135, 150
  u16 0x001A  u16 0xEEEE  u16 0xEEEE  u16 0xEEEE
  u16 0x0051  rect 82, 97, 118, 133
  u16 0x00FF
}

// ---- database windows -----------------------------------------------------------------------

// Base monitor: LCDs of the queue peaks (1 write, 7 read, 8 maintenance, 9 index, 11
// transactions, 12 running jobs), open cursors (2) and index memory (3 loaded, 4 all, 10
// dirty); the table list (5) with its bar (6); meters of records returned (13), tested (14),
// fitted (33) and cache hits (34); lamps of the index activity (15-32, three a counter), the
// file states (35-40) and record-cache saves (44-46); 41-43 are not used. The size routine
// places the list and collapses the window to its displays.
resource 'DLOG' (9200) { 60, 60, 390, 580, 9200, "Base" }
resource 'DITL' (9200) {
  /*  1 */ user 16, 10, 34, 65, "";
  /*  2 */ user 56, 10, 74, 70, "";
  /*  3 */ user 56, 75, 74, 185, "";
  /*  4 */ user 56, 190, 74, 300, "";
  /*  5 */ user 128, 3, 327, 500, "";
  /*  6 */ user 128, 500, 327, 516, "";
  /*  7 */ user 16, 70, 34, 125, "";
  /*  8 */ user 16, 130, 34, 185, "";
  /*  9 */ user 16, 190, 34, 245, "";
  /* 10 */ user 56, 305, 74, 415, "";
  /* 11 */ user 16, 250, 34, 305, "";
  /* 12 */ user 16, 310, 34, 365, "";
  /* 13 */ user 14, 425, 24, 516, "";
  /* 14 */ user 38, 425, 48, 516, "";
  /* 15 */ radio 84, 10, 96, 22, "";
  /* 16 */ radio 84, 26, 96, 38, "";
  /* 17 */ radio 84, 42, 96, 54, "";
  /* 18 */ radio 84, 58, 96, 70, "";
  /* 19 */ radio 84, 74, 96, 86, "";
  /* 20 */ radio 84, 90, 96, 102, "";
  /* 21 */ radio 84, 106, 96, 118, "";
  /* 22 */ radio 84, 122, 96, 134, "";
  /* 23 */ radio 84, 138, 96, 150, "";
  /* 24 */ radio 84, 154, 96, 166, "";
  /* 25 */ radio 84, 170, 96, 182, "";
  /* 26 */ radio 84, 186, 96, 198, "";
  /* 27 */ radio 84, 202, 96, 214, "";
  /* 28 */ radio 84, 218, 96, 230, "";
  /* 29 */ radio 84, 234, 96, 246, "";
  /* 30 */ radio 84, 250, 96, 262, "";
  /* 31 */ radio 84, 266, 96, 278, "";
  /* 32 */ radio 84, 282, 96, 294, "";
  /* 33 */ user 62, 425, 72, 516, "";
  /* 34 */ user 86, 425, 96, 516, "";
  /* 35 */ radio 102, 10, 114, 22, "";
  /* 36 */ radio 102, 26, 114, 38, "";
  /* 37 */ radio 102, 42, 114, 54, "";
  /* 38 */ radio 102, 58, 114, 70, "";
  /* 39 */ radio 102, 74, 114, 86, "";
  /* 40 */ radio 102, 90, 114, 102, "";
  /* 41 */ user 0, 0, 0, 0, "";
  /* 42 */ user 0, 0, 0, 0, "";
  /* 43 */ user 0, 0, 0, 0, "";
  /* 44 */ radio 84, 306, 96, 318, "";
  /* 45 */ radio 84, 322, 96, 334, "";
  /* 46 */ radio 84, 338, 96, 350, ""
}


// The base monitor's table list menu: settings (1), pack (2), reindex (3), test fill (5),
// status report (6), container repair (7), backup setup (12) and backup now (13).
resource 'MENU' (9203) {
  "Tables", "Table Settings\u{2026}", "Pack\u{2026}", "Reindex\u{2026}", "-", "Test Fill\u{2026}",
  "Status Report", "Repair Containers", "-", "-", "-", "-", "Backup Setup\u{2026}", "Backup Now"
}

// Record list window: the list (1) with its bars (2, 5) and buttons (3 new, 4 delete, 6
// query, 7 edit) placed by the list; an untitled box (8). The status line is drawn above the
// list.
resource 'DLOG' (9201) { 80, 80, 420, 620, 9201, "Records" }
resource 'DITL' (9201) {
  user 20, 3, 304, 520;
  user 20, 520, 304, 536;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 304, 3, 320, 520;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0
}

// Pick a record: OK (1), Cancel (2), the list (3) with its bars (4, 9) and buttons (6 new, 7
// delete, 8 edit, 10 query) inside the box (5).
resource 'DLOG' (9204) { 80, 80, 440, 560, 9204, "Pick a Record" }
resource 'DITL' (9204) {
  button 325, 390, 345, 465, "OK";
  button 325, 300, 345, 380, "Cancel";
  user 30, 15, 282, 450;
  user 30, 450, 282, 466;
  user 10, 8, 315, 472;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 0, 0, 0, 0;
  user 282, 15, 298, 450;
  user 0, 0, 0, 0
}

// Record windows: the drag's text (1), the delete question (2), the pick dialog's box (3),
// the status line's lead for a detached list (13) and for a table's (14).
resource 'STR#' (9206, "Record windows") {
  /*  1 */ "Database records",
  /*  2 */ "Delete the selected records?",
  /*  3 */ "Pick a record of \"",
  /*  4 */ "Address of the host:",
  /*  5 */ "Time stamp",
  /*  6 */ "Schedule",
  /*  7 */ "Date",
  /*  8 */ "Choose a file",
  /*  9 */ "New record of \"",
  /* 10 */ "Record of \"",
  /* 11 */ "\"",
  /* 12 */ "Access rights",
  /* 13 */ "Detached query:",
  /* 14 */ "Query: ",
  /* 15 */ "The text is too long to be edited here.",
  /* 16 */ "Synchro value",
  /* 17 */ "Source",
  /* 18 */ "Destination",
  /* 19 */ "Slot"
}

// Record window alerts: a refused detached delete (4).
resource 'STR#' (9207, "Record window alerts") {
  /*  1 */ "", "", "",
  /*  4 */ "The owner of this list refused to delete the record.",
  /*  5 */ "The owner of this list refused the changed record; it is back as it was.",
  /*  6 */ "The new record could not be added to this list.",
  /*  7 */ "The owner of this list refused the new record.",
  /*  8 */ "The owner of this list refused the new record for now."
}

// The container repair scan's progress window: its captions while an entry is searched for
// (2), once it was found (3) and otherwise (4).
resource 'STR#' (9208, "Container scan") {
  /*  1 */ "",
  /*  2 */ "Container Scan: searching for a lost entry",
  /*  3 */ "Container Scan: the lost entry was found",
  /*  4 */ "Container Scan"
}

// Record editor: OK (1), Cancel (2), the field list (3) with its bar (4) inside the box (5);
// the dialog places them from its size.
resource 'DLOG' (9203) { 60, 80, 480, 520, 9203, "Record" }
resource 'DITL' (9203) {
  /*  1 */ button 390, 356, 410, 426, "OK";
  /*  2 */ button 390, 280, 410, 350, "Cancel";
  /*  3 */ user 20, 19, 382, 388;
  /*  4 */ user 20, 388, 382, 404;
  /*  5 */ user 14, 10, 387, 412
}

// Access rights: OK (1), Cancel (2), one box per right (3-10, 12) inside the group (11).
resource 'DLOG' (9205) { 90, 90, 330, 360, 9205, "Access Rights" }
resource 'DITL' (9205) {
  /*  1 */ button 205, 180, 225, 255, "OK";
  /*  2 */ button 205, 95, 225, 170, "Cancel";
  /*  3 */ checkbox 30, 20, 46, 250, "Full access";
  /*  4 */ checkbox 48, 20, 64, 250, "Browse";
  /*  5 */ checkbox 66, 20, 82, 250, "Modify";
  /*  6 */ checkbox 84, 20, 100, 250, "Create";
  /*  7 */ checkbox 102, 20, 118, 250, "Delete";
  /*  8 */ checkbox 120, 20, 136, 250, "Upload";
  /*  9 */ checkbox 138, 20, 154, 250, "Download";
  /* 10 */ checkbox 156, 20, 172, 250, "Change templates";
  /* 11 */ user 10, 10, 195, 260;
  /* 12 */ checkbox 174, 20, 190, 250, "Create users"
}

// Synchro value: OK (1), Cancel (2), the group (3) around the three words (4-6; the first
// is shown only).
resource 'DLOG' (9213) { 90, 90, 250, 400, 9213, "Synchro Value" }
resource 'DITL' (9213) {
  /*  1 */ button 125, 220, 145, 295, "OK";
  /*  2 */ button 125, 135, 145, 210, "Cancel";
  /*  3 */ user 10, 10, 115, 300;
  /*  4 */ user 30, 20, 46, 290;
  /*  5 */ user 55, 20, 71, 290;
  /*  6 */ user 80, 20, 96, 290
}

// Query editor: OK (1), Cancel (2), the keys' box (3), add (4) and remove (5) a row, the
// options' box (7), all keys (8) or any key (9), search within the found set (10), delete
// the found records (11) and the most results (12). Rows of keys are made from element 13 on;
// the dialog places everything below them.
resource 'DLOG' (9202) { 80, 80, 250, 640, 9202, "Find Records" }
resource 'DITL' (9202) {
  /*  1 */ button 95, 470, 115, 550, "OK";
  /*  2 */ button 95, 380, 115, 460, "Cancel";
  /*  3 */ user 10, 10, 35, 550;
  /*  4 */ button 95, 10, 115, 90, "Add Key";
  /*  5 */ button 95, 100, 115, 180, "Remove Key";
  /*  6 */ disabled user 0, 0, 0, 0;
  /*  7 */ user 50, 10, 80, 550;
  /*  8 */ radio 60, 20, 75, 125, "All keys";
  /*  9 */ radio 60, 130, 75, 235, "Any key";
  /* 10 */ checkbox 60, 240, 75, 345, "Within found";
  /* 11 */ checkbox 60, 350, 75, 455, "Delete found";
  /* 12 */ user 59, 460, 74, 540
}

// Query editor texts: the first value's title (6), the title of the date and schedule
// dialogs (7) and the host selection's prompt (8) for a bound, the delete question (9), the
// keys' box (10) and the options' box (11), the most results (12).
resource 'STR#' (9205, "Query editor") {
  /*  1 */ "", "", "", "", "",
  /*  6 */ "Value",
  /*  7 */ "Find Records With",
  /*  8 */ "Find records with this address",
  /*  9 */ "Delete every record the query finds?",
  /* 10 */ "Find records of \"",
  /* 11 */ "Options",
  /* 12 */ "Most"
}

// Query operators: item n names operator n.
resource 'MENU' (9201) {
  "Operator", "in range", "out of range", "-", "=", "<>", "<", ">", "<=", ">=", "-",
  "begins with", "contains", "does not contain", "ends with", "-", "is absent", "is present"
}

// Export dialog: OK (1), Cancel (2), the field list (3) with its bar (4) in its box (5), add
// CR (8), the format popup (9, menu 9204) and add LF (10).
resource 'DLOG' (9207) { 80, 80, 400, 420, 9207, "Export" }
resource 'DITL' (9207) {
  button 285, 250, 305, 325, "OK";
  button 285, 160, 305, 240, "Cancel";
  user 30, 20, 200, 305;
  user 30, 305, 200, 321;
  user 10, 10, 210, 330;
  disabled user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0;
  checkbox 250, 20, 266, 160, "Add CR";
  user 220, 70, 240, 320;
  checkbox 250, 170, 266, 320, "Add LF"
}

// Import dialog: OK (1), Cancel (2), the column list (3) with its bar (4) in its box (5), the
// previous (8) and next (9) line of the file.
resource 'DLOG' (9208) { 80, 80, 400, 520, 9208, "Import" }
resource 'DITL' (9208) {
  button 285, 350, 305, 425, "OK";
  button 285, 260, 305, 340, "Cancel";
  user 30, 20, 240, 405;
  user 30, 405, 240, 421;
  user 10, 10, 250, 430;
  disabled user 0, 0, 0, 0;
  disabled user 0, 0, 0, 0;
  button 285, 10, 305, 90, "Previous";
  button 285, 100, 305, 180, "Next"
}

// Export formats: item n is format n.
resource 'MENU' (9204) { "Format", "Tab-delimited text", "Other", "Database export file" }
