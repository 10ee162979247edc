/* calvex.dll: 32-bit signed integer arithmetic.
 *
 * Every function is __stdcall (arguments pushed last first, removed by the
 * callee) and exported by its undecorated name. Operands are passed by
 * address, read once and never written; both addresses may be the same.
 * Results wrap modulo 2^32; MathDiv divides in the calling thread's x87 unit
 * and rounds under its rounding control (to nearest, ties to even, by
 * default). Link with libcalvex.dll.a (GNU toolchains) or calvex.lib
 * (MSVC-style toolchains). */
#ifndef CALVEX_H
#define CALVEX_H

#define CALVEX_VERSION_MAJOR 1
#define CALVEX_VERSION_MINOR 0
#define CALVEX_VERSION_PATCH 0
#define CALVEX_VERSION "1.0.0"

/* A resource script includes this header for the version alone: the
 * resource compiler defines RC_INVOKED and reads no C declarations. */
#ifndef RC_INVOKED

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef CALVEX_BUILDING
#define CALVEX_API
#else
#define CALVEX_API __declspec(dllimport)
#endif
#define CALVEX_CALL __stdcall

/* Ordinal 1: always 1. */
CALVEX_API int32_t CALVEX_CALL IsInitialized(void);
/* Ordinal 2: *first + *second, modulo 2^32. */
CALVEX_API int32_t CALVEX_CALL MathAdd(const int32_t* first, const int32_t* second);
/* Ordinal 3: *first / *second in the x87 unit, rounded by its control word;
 * -2147483648 for a zero divisor and for -2147483648 / -1. */
CALVEX_API int32_t CALVEX_CALL MathDiv(const int32_t* first, const int32_t* second);
/* Ordinal 4: low 32 bits of *first * *second. */
CALVEX_API int32_t CALVEX_CALL MathMul(const int32_t* first, const int32_t* second);
/* Ordinal 5: *first - *second, modulo 2^32. */
CALVEX_API int32_t CALVEX_CALL MathSub(const int32_t* first, const int32_t* second);

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */

#endif
