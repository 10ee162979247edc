// MathDiv, the x87 divide: both operands loaded as exact integers, the
// first then the second, the first divided by the second, the quotient
// stored as an integer under the thread's rounding control. The control
// word is neither read nor written, and the register stack is left as deep
// as it was. The caller's argument slot at 4(%esp) is ours under stdcall
// and serves as the store target. An exception that the caller has
// unmasked is raised inside the call: one the divide detects at the store
// (the next waiting instruction), one the store detects (invalid on a
// quotient out of range, precision on a rounded one) at the `fwait` after
// it; without the wait it would stay pending and fire at the caller's next
// x87 instruction, after the call had returned a result. Written as
// assembly so that nothing but these nine instructions is emitted; its 26
// bytes start on a 32-byte boundary, which keeps them inside one cache
// line. Linked first, it is the first code of the library.
// AT&T syntax: `fdivrp %st, %st(1)` (DE F9) computes st(1) / st(0) and pops.
//
// Its debugging information is written here, as a compiler writes a
// function's: a line for each instruction (.file/.loc, from which the
// assembler makes the line table), and a compile unit holding one
// subprogram (the function's name and code range), which addr2line and
// gdb name it by. An assembler's own (-g) holds a compile unit with no
// function; the file is assembled without it (calvex/CMakeLists.txt). None
// of it is code: the shipped image is stripped of it.

// The source file as every compile unit of the tree names it, relative to
// the source folder (-ffile-prefix-map).
#define SOURCE __FILE__
// One instruction and its line.
#define AT_LINE(...) .loc 1 __LINE__ ; __VA_ARGS__

// DWARF's constants used below.
#define DW_TAG_compile_unit 0x11
#define DW_TAG_subprogram 0x2e
#define DW_CHILDREN_no 0
#define DW_CHILDREN_yes 1
#define DW_AT_name 0x03
#define DW_AT_stmt_list 0x10
#define DW_AT_low_pc 0x11
#define DW_AT_high_pc 0x12
#define DW_AT_language 0x13
#define DW_AT_comp_dir 0x1b
#define DW_AT_external 0x3f
#define DW_FORM_addr 0x01
#define DW_FORM_data2 0x05
#define DW_FORM_data4 0x06
#define DW_FORM_string 0x08
#define DW_FORM_sec_offset 0x17
#define DW_FORM_flag_present 0x19
#define DW_LANG_Mips_Assembler 0x8001
#define ABBREV_UNIT 1
#define ABBREV_FUNCTION 2

  .file 1 SOURCE

  .text
  .globl _MathDiv@8
  .p2align 5
_MathDiv@8:
  AT_LINE(movl 4(%esp), %eax)
  AT_LINE(movl 8(%esp), %edx)
  AT_LINE(fildl (%eax))
  AT_LINE(fildl (%edx))
  AT_LINE(fdivrp %st, %st(1))
  AT_LINE(fistpl 4(%esp))
  AT_LINE(fwait)
  AT_LINE(movl 4(%esp), %eax)
  AT_LINE(ret $8)
// (Labels that start with L are the assembler's own on i386 COFF: they
// stay out of the symbol table.)
LMathDivEnd:
// Padded up to the 16-byte boundary where the next export starts, with
// the assembler's own no-op fill, as it pads between the compiler's
// functions (the linker fills a gap between objects with another pattern).
  .p2align 4

// The line table's start, which the assembler fills from the .loc lines.
  .section .debug_line,"dr"
Lline_table:

  .section .debug_abbrev,"dr"
Labbrev:
  .byte ABBREV_UNIT, DW_TAG_compile_unit, DW_CHILDREN_yes
  .byte DW_AT_name, DW_FORM_string
  .byte DW_AT_comp_dir, DW_FORM_string
  .byte DW_AT_language, DW_FORM_data2
  .byte DW_AT_stmt_list, DW_FORM_sec_offset
  .byte DW_AT_low_pc, DW_FORM_addr
  .byte DW_AT_high_pc, DW_FORM_data4
  .byte 0, 0
  .byte ABBREV_FUNCTION, DW_TAG_subprogram, DW_CHILDREN_no
  .byte DW_AT_name, DW_FORM_string
  .byte DW_AT_external, DW_FORM_flag_present
  .byte DW_AT_low_pc, DW_FORM_addr
  .byte DW_AT_high_pc, DW_FORM_data4
  .byte 0, 0
  .byte 0

// DWARF 4, 32-bit offsets, 4-byte addresses. The build folder is named
// "." as the compiler's units name it (-fdebug-prefix-map).
  .section .debug_info,"dr"
Lunit:
  .long Lunit_end - Lunit_version
Lunit_version:
  .short 4
  .secrel32 Labbrev
  .byte 4
  .uleb128 ABBREV_UNIT
  .asciz SOURCE
  .asciz "."
  .short DW_LANG_Mips_Assembler
  .secrel32 Lline_table
  .long _MathDiv@8
  .long LMathDivEnd - _MathDiv@8
  .uleb128 ABBREV_FUNCTION
  .asciz "MathDiv"
  .long _MathDiv@8
  .long LMathDivEnd - _MathDiv@8
  .byte 0
Lunit_end:

// The unit's code range, for readers that look a unit up by address.
  .section .debug_aranges,"dr"
  .long Laranges_end - Laranges_version
Laranges_version:
  .short 2
  .secrel32 Lunit
  .byte 4, 0
  .long 0  // padding to twice the address size
  .long _MathDiv@8
  .long LMathDivEnd - _MathDiv@8
  .long 0, 0
Laranges_end:
