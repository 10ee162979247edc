// Four of the five exported functions; the fifth, MathDiv, is assembly
// (math_div.S). Each reads its operands through the addresses it is given
// and keeps no state.
#define CALVEX_BUILDING
#include "calvex.h"

// No export may run across a 64-byte cache line: a call into one that does
// fetches two lines every time. Each of these four is at most 16 bytes, so
// starting it on a 16-byte boundary keeps it inside one line. (GCC ignores
// -falign-functions at -Os; the attribute holds under both compilers.)
#define ONE_LINE __attribute__((aligned(16)))

extern "C" {

ONE_LINE int32_t CALVEX_CALL IsInitialized(void) { return 1; }

// Reads the first operand and holds the read in place: the empty asm
// names the value, so the load comes before it, and clobbers memory, so no
// later read moves above it. The compilers are free to swap the loads of a
// commutative operation otherwise (both load the second operand of `a + b`
// first), and the contract says the first operand is read, then the second;
// a caller sees the order when its operands lie on guard pages. The asm
// emits nothing.
inline __attribute__((always_inline)) uint32_t ReadFirst(const int32_t* first) {
  const uint32_t value = static_cast<uint32_t>(*first);
  __asm__("" : : "r"(value) : "memory");
  return value;
}

// Wrap-around is the contract, so the arithmetic is done unsigned, where
// overflow is defined, and converted back.
ONE_LINE int32_t CALVEX_CALL MathAdd(const int32_t* first, const int32_t* second) {
  const uint32_t a = ReadFirst(first);
  return static_cast<int32_t>(a + static_cast<uint32_t>(*second));
}

ONE_LINE int32_t CALVEX_CALL MathSub(const int32_t* first, const int32_t* second) {
  const uint32_t a = ReadFirst(first);
  return static_cast<int32_t>(a - static_cast<uint32_t>(*second));
}

ONE_LINE int32_t CALVEX_CALL MathMul(const int32_t* first, const int32_t* second) {
  const uint32_t a = ReadFirst(first);
  return static_cast<int32_t>(a * static_cast<uint32_t>(*second));
}

}  // extern "C"
