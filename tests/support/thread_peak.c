/* Loaded into a native program under test (LD_PRELOAD): counts the threads it has alive at
 * once, the main thread included, and writes the most it had to $KV_THREAD_PEAK_FILE as it
 * exits. For tests of how many threads a tool starts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int alive = 1;
static atomic_int peak = 1;

struct start {
  void* (*routine)(void*);
  void* arg;
};

static void* started(void* context) {
  struct start start = *(struct start*)context;
  free(context);
  void* result = start.routine(start.arg);
  atomic_fetch_sub(&alive, 1);
  return result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
  static create_fn real;
  if (!real) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  struct start* start = malloc(sizeof *start);
  if (!start) return 11; /* EAGAIN */
  start->routine = routine;
  start->arg = arg;
  int now = atomic_fetch_add(&alive, 1) + 1;
  for (int was = atomic_load(&peak); now > was && !atomic_compare_exchange_weak(&peak, &was, now);) {
  }
  int error = real(thread, attr, started, start);
  if (error) {
    atomic_fetch_sub(&alive, 1);
    free(start);
  }
  return error;
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("KV_THREAD_PEAK_FILE");
  FILE* out = path ? fopen(path, "w") : NULL;
  if (!out) return;
  fprintf(out, "%d\n", atomic_load(&peak));
  fclose(out);
}
