/* The checks of the C hosts: each failed check is reported with its line and
   counted; main ends with finish(). */
#ifndef KOVA_C_HOST_CHECK_H
#define KOVA_C_HOST_CHECK_H

#include <stdio.h>

static int failures;

#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);   \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* The program's exit status: 0 when every check held. */
static int finish(const char* host) {
  if (failures) fprintf(stderr, "%s: %d checks failed\n", host, failures);
  else printf("%s: all checks passed\n", host);
  return failures ? 1 : 0;
}

#endif
