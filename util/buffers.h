// Text buffers ("Tool"): zero-filled heap buffers the caller frees with
// free(), bounded copies into fixed arrays, and wiping before release for
// buffers that held request data or secrets.
#pragma once

#include <cstddef>

// Zero-filled buffer the caller frees; null without a message for 0 or more
// than 2^31 - 1 bytes, null with an error line when the allocation fails.
char* newMemSize(size_t size);
// Heap copy of a text (null for null), or the text of a value ("true"/"false",
// decimal); the caller frees.
char* newMem(const char* text);
char* newMem(bool value);
char* newMem(int value);
char* newMem(float value);
char* newMem(double value);
char* newMem(long value);
char* newMem(unsigned long value);

// Copies at most capacity - 1 characters into a caller's array and always
// stores a NUL at capacity - 1; a null source (or capacity 0) changes nothing.
void ArrayCopy(char* destination, size_t capacity, const char* source);
// ArrayCopy, then the owned source is zeroed and freed; null does nothing.
void ArrayCopyFree(char* destination, size_t capacity, char* source);
// True for a null or empty text.
bool checkNoValue(const char* text);

// Overwrites length bytes with zeros in a way the compiler keeps, for
// request data and secrets; wipeFree also frees, wipeFreeText wipes a text
// over its length and frees it. Null does nothing.
void wipeMemory(void* bytes, size_t length);
void wipeFree(void* bytes, size_t length);
void wipeFreeText(char* text);
