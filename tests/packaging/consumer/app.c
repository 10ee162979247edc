/* A caller of calvex.dll written as a user writes one: it includes
 * calvex.h, links an import library, and prints the five results, one line
 * each. It needs no C runtime, so the same source builds with a hosted
 * mingw toolchain (main) and with clang-cl /Zl (its own entry point). */
#include "calvex.h"

/* The three KERNEL32 functions it calls, declared here so that no SDK
 * headers are needed. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int exit_code);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

typedef struct {
  char bytes[128];
  unsigned long length;
} Line;

static void append_text(Line* line, const char* text) {
  while (*text) line->bytes[line->length++] = *text++;
}

static void append_decimal(Line* line, int32_t value) {
  char digits[10];
  int count = 0;
  uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  if (value < 0) line->bytes[line->length++] = '-';
  do {
    digits[count++] = (char)('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0u);
  while (count > 0) line->bytes[line->length++] = digits[--count];
}

/* Writes "<call> = <result>\r\n"; 0 when all of it was written. */
static int print_result(const char* call, int32_t result) {
  Line line;
  unsigned long written = 0;
  line.length = 0;
  append_text(&line, call);
  append_text(&line, " = ");
  append_decimal(&line, result);
  append_text(&line, "\r\n");
  if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.bytes, line.length, &written, 0)) return 1;
  return written == line.length ? 0 : 1;
}

/* Operands chosen to show wrap-around, signs and the x87 rounding (ties to
 * even). */
static int print_results(void) {
  const int32_t big = 2000000000, three = 3, ten = 10, odd = 65537;
  const int32_t minus_seven = -7, two = 2;
  int failures = 0;
  failures += print_result("IsInitialized()", IsInitialized());
  failures += print_result("MathAdd(2000000000, 2000000000)", MathAdd(&big, &big));
  failures += print_result("MathSub(3, 10)", MathSub(&three, &ten));
  failures += print_result("MathMul(65537, 65537)", MathMul(&odd, &odd));
  failures += print_result("MathDiv(-7, 2)", MathDiv(&minus_seven, &two));
  return failures;
}

#ifdef CONSUMER_NO_RUNTIME
/* The entry point of a program without a C runtime: returning would end
 * only this thread, so the process is ended here. */
void __cdecl consumer_entry(void) { ExitProcess((unsigned int)print_results()); }
#else
int main(void) { return print_results(); }
#endif
