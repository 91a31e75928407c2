/*
 * Runs one task on its own thread and hands its answer to the caller if it comes in time. The
 * caller and the thread share the job under its lock, and the flags done and givenUp settle who
 * frees it: the caller when the task finished in time, the thread when the caller left first. A
 * separate counter, under its own lock, tells whether abandoned tasks still run.
 */
#define _GNU_SOURCE
#include "card_job.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

struct CardJob {
    pthread_mutex_t lock;
    pthread_cond_t finished;
    int done;
    int givenUp;
    CardTask task;
    void* input;
    void (*freeInput)(void*);
    char* answer;
};

static pthread_mutex_t stragglersLock = PTHREAD_MUTEX_INITIALIZER;
static int stragglers;

static void destroy(CardJob* job) {
    job->freeInput(job->input);
    free(job->answer);
    pthread_cond_destroy(&job->finished);
    pthread_mutex_destroy(&job->lock);
    free(job);
}

static void* work(void* argument) {
    CardJob* job = argument;
    char* answer = job->task(job, job->input);
    pthread_mutex_lock(&job->lock);
    job->answer = answer;
    job->done = 1;
    /* Read under the lock: once that is released, a caller that did not give up may free the job
       at any moment. */
    int givenUp = job->givenUp;
    pthread_cond_signal(&job->finished);
    pthread_mutex_unlock(&job->lock);
    if (givenUp) {
        destroy(job);
        pthread_mutex_lock(&stragglersLock);
        --stragglers;
        pthread_mutex_unlock(&stragglersLock);
    }
    return NULL;
}

/* Keeps this module mapped after the service unloads it, for the task
 * that still runs its code. */
static void stayLoaded(void) {
    Dl_info self;
    if (dladdr((void*)stayLoaded, &self) != 0 && self.dli_fname != NULL)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

static int waitForTask(CardJob* job, int milliseconds) {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    /* Carries a full second: 700 ms past the second plus 1500 ms gives 1 s and 1200000000 ns,
       which becomes 2 s and 200000000 ns. */
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int waited = 0;
    /* The loop absorbs spurious wakeups, and done decides even after a timeout. */
    while (!job->done && waited != ETIMEDOUT)
        waited = pthread_cond_timedwait(&job->finished, &job->lock, &until);
    return job->done;
}

char* cardJob_run(CardTask task, void* input, void (*freeInput)(void*), int milliseconds, int* late) {
    *late = 0;
    CardJob* job = calloc(1, sizeof *job);
    if (job == NULL) {
        freeInput(input);
        return NULL;
    }
    pthread_condattr_t clock;
    pthread_condattr_init(&clock);
    /* Must be the clock that waitForTask reads, or the deadline would mean another time. */
    pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
    pthread_cond_init(&job->finished, &clock);
    pthread_condattr_destroy(&clock);
    pthread_mutex_init(&job->lock, NULL);
    job->task = task;
    job->input = input;
    job->freeInput = freeInput;
    pthread_t thread;
    if (pthread_create(&thread, NULL, work, job) != 0) {
        destroy(job);
        return NULL;
    }
    pthread_mutex_lock(&job->lock);
    int done = waitForTask(job, milliseconds);
    if (!done) {
        job->givenUp = 1;
        /* Counted while job->lock is held, so the thread cannot see givenUp and count down first. */
        pthread_mutex_lock(&stragglersLock);
        ++stragglers;
        pthread_mutex_unlock(&stragglersLock);
        stayLoaded();
    }
    pthread_mutex_unlock(&job->lock);
    if (!done) {
        pthread_detach(thread);
        *late = 1;
        return NULL;
    }
    pthread_join(thread, NULL);
    char* answer = job->answer;
    /* Taken out of the job so that destroy does not free what is returned. */
    job->answer = NULL;
    destroy(job);
    return answer;
}

int cardJob_wanted(CardJob* job) {
    pthread_mutex_lock(&job->lock);
    int wanted = !job->givenUp;
    pthread_mutex_unlock(&job->lock);
    return wanted;
}

int cardJob_straggling(void) {
    pthread_mutex_lock(&stragglersLock);
    int running = stragglers > 0;
    pthread_mutex_unlock(&stragglersLock);
    return running;
}
