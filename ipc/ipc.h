// Inter-process control ("Message"): the stop, restart and final hooks that a
// message receiver is to trigger, and the message record exchanged with a
// companion monitor process. This platform has no transport: the hooks are
// stored and never invoked, the receiver only reports its mode, and sending
// checks its arguments and reports failure. The record's text form, hash and
// time window are fixed here for any future transport.
//
// Called by the service's start-up (hooks, sendIPCMsg) and shutdown
// (stopMessageReceiver). Every text returned here is owned by the caller and
// released with free(); records are released with KorvidaneMessageFinal.
#pragma once

// A hook takes nothing and returns nothing (the service's KorvidaneFinal).
typedef void (*KorvidaneHook)(void);

// Store hook in its slot, replacing what was there; null empties the slot.
void setStart(KorvidaneHook hook);
void setStop(KorvidaneHook hook);
void setRestart(KorvidaneHook hook);
void setFinal(KorvidaneHook hook);
// The hooks stored so far (null for an empty slot).
KorvidaneHook getStartHook();
KorvidaneHook getStopHook();
KorvidaneHook getRestartHook();
KorvidaneHook getFinalHook();
// Stores the caller's lock flag (no reader on this platform).
void setMessageLock(bool* lock);

// Prints "IPC mode: " "Cross platform mode" and waits 500 ms; a null channel
// prints the null-parameter warning instead. Starts no thread.
void startMessageReceiver(const char* channel);
// Waits for the receiver thread if one was started; returns at once here.
void stopMessageReceiver();
// Checks the arguments (a null from, a null to, a null or empty instruction:
// at most one warning line), then prints "Send message final result: "
// "Fail" and returns false: nothing is sent on this platform.
bool sendIPCMsg(const char* from, const char* to, const char* instruction, const char* message);

// One message: nine separately allocated texts. The time text (lower-case
// hexadecimal seconds) travels in four pieces cut at characters 3, 7 and 11;
// HashValue is the SHA-512 of the other fields as 128 upper-case hex digits.
struct KorvidaneMessage {
    char* From;
    char* To;
    char* Instruction;
    char* Message;
    char* TimeValue1;
    char* TimeValue2;
    char* TimeValue3;
    char* TimeValue4;
    char* HashValue;
};

// New record stamped with the current time and hashed; null when from, to
// or message is null (a null instruction counts as empty) or memory runs out.
KorvidaneMessage* getKorvidaneMessage(const char* from, const char* to, const char* instruction,
                                      const char* message);
// New record read from a text form: keys matched without regard to case,
// \" in values undone, TimeValue cut to 19 characters; a missing member
// leaves its field null (the time pieces empty). Null for a null text or
// when memory runs out.
KorvidaneMessage* getKorvidaneMessage(const char* text);
// New text form {"From":"...", "To":"...", ...}, values inserted as they
// are; null when From, To, Message or HashValue is missing.
char* KorvidaneMessageToJson(const KorvidaneMessage* record);
// True when the record was stamped 0 to 2 seconds ago ("Replay attack"
// otherwise) and its HashValue matches its fields; prints the outcome.
bool verifyMessage(const KorvidaneMessage* record);
// Frees every text of the record and the record; null is ignored.
void KorvidaneMessageFinal(KorvidaneMessage* record);
// New text of the hash the record's fields give; null for a null record.
char* getKorvidaneMessageHash(const KorvidaneMessage* record);
