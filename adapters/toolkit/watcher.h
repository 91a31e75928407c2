/*
 * The reader watcher: a thread of the adapter's own that waits in
 * SCardGetStatusChange for readers and cards to change and records each
 * change as a numbered event, so that a page's Events call answers at once
 * from what is recorded. SCardCancel stops the wait.
 */
#ifndef KORVIDANE_TOOLKIT_WATCHER_H
#define KORVIDANE_TOOLKIT_WATCHER_H

#include "bridge.h"

/* Starts the thread unless it runs; 0 and failure set when it cannot. */
int watcher_start(Failure* failure);
/* Stops the thread, joins it and releases its context; safe when it never
 * ran. */
void watcher_stop(void);
/* The answer to Events: the changes numbered above since. */
char* watcher_events(unsigned long since);

#endif
