// Share credentials: the passwords for network shares, kept out of preference records,
// object URLs, log lines and command lines. One file "Share Credentials" in a folder the
// caller names (the settings folder), readable only by its owner (mode 0600), one entry per
// (server, share, user). Every change writes a temporary file in the same folder and renames
// it into place. Nothing here logs; failures are answered as platform error codes and never
// carry the secret.
//
// Keys and passwords are counted cp1252 strings (stored as UTF-8); keys compare without
// regard to ASCII case for server and share, exactly for the user.
#pragma once

#include <string>

#include "qx_types.h"

constexpr const char *kCRED_FILE_NAME = "Share Credentials";

// The folder of the credentials file; null or "" forgets it (every call then answers
// paramErr). The folder is not created here.
void CRED_SET_FOLDER(const char *folder);
std::string CRED_GET_FOLDER();

// Adds or replaces the password of (server, share, user). An empty password removes the
// entry.
OSErr CRED_STORE(ConstStringPtr server, ConstStringPtr share, ConstStringPtr user, ConstStringPtr password);
// password (256 bytes) receives the stored password; fnfErr (-43) when there is none.
OSErr CRED_LOOKUP(ConstStringPtr server, ConstStringPtr share, ConstStringPtr user, StringPtr password);
// Removes the entry; noErr also when there was none.
OSErr CRED_REMOVE(ConstStringPtr server, ConstStringPtr share, ConstStringPtr user);
