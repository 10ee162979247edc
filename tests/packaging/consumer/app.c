/* A caller of calvex.dll written as a user writes one: it includes
 * calvex.h, links an import library, and prints the five results, one line
 * each, then the path of the calvex.dll it runs with (which one the loader
 * found is what the tests check). It needs no C runtime, so the same source builds with a hosted
 * mingw toolchain (main) and with clang-cl /Zl (its own entry point, app_entry). */
#include <stddef.h>

#include "calvex.h"

/* The KERNEL32 functions it calls, declared here so that no SDK headers
 * are needed. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int exit_code);
__declspec(dllimport) void* __stdcall GetModuleHandleW(const wchar_t* name);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module, wchar_t* path, unsigned long size);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

typedef struct {
  char bytes[1024];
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

/* Appends UTF-16 text as UTF-8 (a path may hold any character). */
static void append_utf16(Line* line, const wchar_t* text, unsigned long length) {
  unsigned long i;
  for (i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800u && c < 0xDC00u && i + 1 < length && text[i + 1] >= 0xDC00u && text[i + 1] < 0xE000u) {
      c = 0x10000u + ((c - 0xD800u) << 10) + (uint32_t)(text[i + 1] - 0xDC00u);
      ++i;
    }
    if (c < 0x80u) {
      line->bytes[line->length++] = (char)c;
    } else if (c < 0x800u) {
      line->bytes[line->length++] = (char)(0xC0u | (c >> 6));
      line->bytes[line->length++] = (char)(0x80u | (c & 0x3Fu));
    } else if (c < 0x10000u) {
      line->bytes[line->length++] = (char)(0xE0u | (c >> 12));
      line->bytes[line->length++] = (char)(0x80u | ((c >> 6) & 0x3Fu));
      line->bytes[line->length++] = (char)(0x80u | (c & 0x3Fu));
    } else {
      line->bytes[line->length++] = (char)(0xF0u | (c >> 18));
      line->bytes[line->length++] = (char)(0x80u | ((c >> 12) & 0x3Fu));
      line->bytes[line->length++] = (char)(0x80u | ((c >> 6) & 0x3Fu));
      line->bytes[line->length++] = (char)(0x80u | (c & 0x3Fu));
    }
  }
}

/* Ends the line and writes it; 0 when all of it was written. */
static int write_line(Line* line) {
  unsigned long written = 0;
  append_text(line, "\r\n");
  if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line->bytes, line->length, &written, 0)) return 1;
  return written == line->length ? 0 : 1;
}

/* Writes "<call> = <result>". */
static int print_result(const char* call, int32_t result) {
  Line line;
  line.length = 0;
  append_text(&line, call);
  append_text(&line, " = ");
  append_decimal(&line, result);
  return write_line(&line);
}

/* Writes "calvex.dll = <the path the loader loaded it from>". */
static int print_library_path(void) {
  enum { kPathSize = 260 };
  wchar_t path[kPathSize];
  Line line;
  void* calvex = GetModuleHandleW(L"calvex.dll");
  unsigned long length;
  if (!calvex) return 1;
  length = GetModuleFileNameW(calvex, path, kPathSize);
  if (length == 0 || length >= kPathSize) return 1;
  line.length = 0;
  append_text(&line, "calvex.dll = ");
  append_utf16(&line, path, length);
  return write_line(&line);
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
  failures += print_library_path();
  return failures;
}

/* With a C runtime, its start-up calls main. */
int main(void) { return print_results(); }

/* Without one, the linker names this as the entry point (/entry:app_entry):
 * returning would end only this thread, so the process is ended here. */
void __cdecl app_entry(void) { ExitProcess((unsigned int)print_results()); }
