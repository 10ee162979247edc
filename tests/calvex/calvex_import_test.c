/* Links calvex the ordinary way: the public header and the import library.
 * Built once as C and once as C++. */
#include <stdio.h>

#include "calvex.h"

typedef int32_t(CALVEX_CALL* Operation)(const int32_t*, const int32_t*);

struct ImportCase {
  const char* name;
  Operation operation;
  int32_t first, second, expected;
};

int main(void) {
  const struct ImportCase cases[] = {
      {"MathAdd", MathAdd, 3, 4, 7}, {"MathSub", MathSub, 3, 4, -1}, {"MathMul", MathMul, -3, 4, -12},
      {"MathDiv", MathDiv, 7, 2, 4}, {"MathDiv", MathDiv, 5, 2, 2},
  };
  int passed = 0, failed = 0;
  size_t i;
  /* The library's load step leaves this thread's x87 unit initialised, but
   * the program's own start-up may have run after it: start from a known
   * state. */
  __asm__ volatile("finit");
  if (IsInitialized() == 1) {
    ++passed;
  } else {
    ++failed;
    printf("IsInitialized did not answer 1\n");
  }
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const int32_t result = cases[i].operation(&cases[i].first, &cases[i].second);
    if (result == cases[i].expected) {
      ++passed;
    } else {
      ++failed;
      printf("%s(%ld, %ld) gave %ld, expected %ld\n", cases[i].name, (long)cases[i].first, (long)cases[i].second,
             (long)result, (long)cases[i].expected);
    }
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
