// Files, paths and processes ("Tool"): the executable's folder, the copy
// folder, whole-file reading, copying and deleting adapter copies,
// unloading libraries and private folders under /tmp.
#pragma once

// Folder of the running executable without trailing "/", as a new text the
// caller frees; null (after a warning line) when the system's path does not
// fit 512 bytes or is too short to hold a folder.
char* getExecutePath();
// "/tmp/<name>" in a new 4096-byte buffer ("/tmp" for null); caller frees.
// The folder is not created.
char* getCopyPath(const char* name);
// True when path names a file or folder the process can examine; false for null.
bool isFileExist(const char* path);
// Whole text file read with the fopen mode as a new text; caller frees. Null
// for a null path, an empty mode or an unreadable file (each with a console
// line), for a failed allocation (with its error line), and for an empty file.
char* readFile(const char* path, const char* mode);
// Copies source to a destination that must not exist yet; false with a
// "Copyfile failed: " error line otherwise (null paths included).
bool Korvidane_CopyFile(const char* source, const char* destination);
// True when the file was removed; a null path gives an error line and false.
bool deleteFile(const char* path);
// Unloads a library with dlclose. True for null (after a warning) and on
// success; false only when the loader reports an error, which is printed.
bool CP_FreeLibrary(void* handle);
// True when path is a real folder (not a link), owned by this user or root,
// and writable by nobody else. The shared /tmp folder is used only then.
bool isPrivateFolder(const char* path);
// Creates path with mode 0700 when missing; then isPrivateFolder(path).
bool makePrivateFolder(const char* path);
// A private folder of this user's own for name, for when the shared one
// under /tmp is taken: name in the session's runtime folder
// (XDG_RUNTIME_DIR), else a new folder /tmp/name-XXXXXX. Null when neither
// can be made; the caller frees the path.
char* makeOwnPrivateFolder(const char* name);
