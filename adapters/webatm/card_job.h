/*
 * A card call's work on a thread of its own, waited for a bounded time.
 * pcsc-lite makes every call on a reader wait while another program holds
 * a transaction on it, and the service runs one adapter call at a time, so
 * an unbounded wait there would freeze every page.
 */
#ifndef KORVIDANE_CARD_JOB_H
#define KORVIDANE_CARD_JOB_H

typedef struct CardJob CardJob;
/* The work: its answer (allocated) from its input. */
typedef char* (*CardTask)(CardJob* job, void* input);

/* Runs task(job, input) on its own thread and waits up to milliseconds for
 * its answer. Returns the answer, or NULL with *late set when the time ran
 * out: the task then goes on alone, its answer is dropped, input is freed
 * with freeInput when it ends, and this module stays loaded until then. */
char* cardJob_run(CardTask task, void* input, void (*freeInput)(void*), int milliseconds, int* late);
/* Whether the caller still waits for the answer; a task asks before it
 * changes anything on the card. */
int cardJob_wanted(CardJob* job);
/* Whether a task given up on still runs. */
int cardJob_straggling(void);

#endif
