/* Workloads for scripts/band_sessions.sh.
 *   load burn N SECS   N threads that only spin, for SECS seconds.
 *   load job N SECS    N threads doing 10 ms bursts of work for SECS seconds; prints the CPUs
 *                      obtained (thread CPU time over wall time) and the bursts' p50/p90 in ms.
 * The burst's work is calibrated alone on one thread before the run starts. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(clockid_t c) {
  struct timespec ts;
  clock_gettime(c, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static volatile uint64_t sink;
static void Work(uint64_t n) {
  uint64_t x = 1;
  for (uint64_t i = 0; i < n; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  sink = x;
}

static double secs;
static uint64_t unitsPerBurst;
#define MAX_BURSTS 100000
struct result { double cpu; int count; double ms[MAX_BURSTS]; };

static void* Burn(void* arg) {
  (void)arg;
  double end = Now(CLOCK_MONOTONIC) + secs;
  while (Now(CLOCK_MONOTONIC) < end) Work(100000);
  return NULL;
}

static void* Job(void* arg) {
  struct result* r = arg;
  double end = Now(CLOCK_MONOTONIC) + secs;
  while (Now(CLOCK_MONOTONIC) < end && r->count < MAX_BURSTS) {
    double t0 = Now(CLOCK_MONOTONIC);
    Work(unitsPerBurst);
    r->ms[r->count++] = (Now(CLOCK_MONOTONIC) - t0) * 1000;
  }
  r->cpu = Now(CLOCK_THREAD_CPUTIME_ID);
  return NULL;
}

static int Cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc != 4) return fprintf(stderr, "usage: load burn|job N SECS\n"), 2;
  int n = atoi(argv[2]);
  secs = atof(argv[3]);
  pthread_t t[256];
  if (n < 1 || n > 256) return 2;
  if (strcmp(argv[1], "burn") == 0) {
    for (int i = 0; i < n; ++i) pthread_create(&t[i], NULL, Burn, NULL);
    for (int i = 0; i < n; ++i) pthread_join(t[i], NULL);
    return 0;
  }
  /* Calibrate: the units one thread runs in 10 ms of its own CPU time. */
  double c0 = Now(CLOCK_THREAD_CPUTIME_ID);
  Work(20000000);
  unitsPerBurst = (uint64_t)(20000000 * 0.010 / (Now(CLOCK_THREAD_CPUTIME_ID) - c0));
  struct result* r = calloc(n, sizeof *r);
  double w0 = Now(CLOCK_MONOTONIC);
  for (int i = 0; i < n; ++i) pthread_create(&t[i], NULL, Job, &r[i]);
  double cpu = 0;
  int total = 0;
  for (int i = 0; i < n; ++i) pthread_join(t[i], NULL), cpu += r[i].cpu, total += r[i].count;
  double wall = Now(CLOCK_MONOTONIC) - w0;
  double* all = malloc(sizeof(double) * (total ? total : 1));
  int k = 0;
  for (int i = 0; i < n; ++i) memcpy(all + k, r[i].ms, sizeof(double) * r[i].count), k += r[i].count;
  qsort(all, total, sizeof(double), Cmp);
  printf("cores %.2f p50 %.1f p90 %.1f bursts %d\n", cpu / wall, total ? all[total / 2] : 0,
         total ? all[total * 9 / 10] : 0, total);
  return 0;
}
