// Private folders held by descriptor ("Tool"): the copy folder for adapter
// working copies and the logging profile's folder lie under the shared /tmp,
// where another user could put a folder or a link of their own in place at
// any moment. A folder is opened once, without following a link, checked
// through that descriptor, and then used only through it, so that the
// folder checked is the folder used. Called by the session module and the
// log set-up.
#pragma once

#include <sys/stat.h>

#include <cstddef>

// A folder's status is that of a private folder: a folder owned by this user
// or root that nobody else may write to.
bool isPrivateFolderInfo(const struct stat& info);

// Descriptor of path opened as a folder when it is private: a real folder
// (no link), owned by this user or root, writable by nobody else. -1 when it
// is missing, is not private or cannot be opened. The caller closes it.
int openPrivateFolder(const char* path);
// Creates path with mode 0700 when missing, then openPrivateFolder(path).
int makePrivateFolderHandle(const char* path);
// Writes the path of entry name inside the folder open as folder, a path
// that reaches that very folder whatever happens to its name, into buffer
// of capacity bytes. False (buffer emptied) when it does not fit, for a
// negative descriptor or null arguments.
bool folderEntryPath(int folder, const char* name, char* buffer, size_t capacity);
