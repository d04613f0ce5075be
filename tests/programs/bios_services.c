/* Every BIOS service called by software interrupt, once from ARM code and once from THUMB code,
 * checking the results in registers and memory. The division routines run in the BIOS image,
 * the rest in host code.
 * Before running, the test places a table of compressed blocks at UNPACK_TABLE: nine entries
 * { source, destination, expected output, length }, one per service 0x10-0x18 in order, and the
 * BitUnPack parameter record at UNPACK_RECORD. Each pass clears the destinations first.
 * Result word (0x03000000): 0x600D, or 0xBAD000 + n for the first failing check n; THUMB checks
 * are numbered from 100 on. */

#define RESULT (*(volatile unsigned *)0x03000000)
/* Entry k starts at word 4 * k and belongs to service 0x10 + k, so service 0x13 reads words 12 to
   15. The test fills the table from outside the program, and volatile makes the compiler really
   load each word. */
#define UNPACK_TABLE ((volatile unsigned *)0x02000000)
/* A plain number and not a pointer, since it goes straight into r2. UNPACK passes it to all nine
   services, though only BitUnPack has a parameter record. */
#define UNPACK_RECORD 0x02000F00u

/* Carries r0-r3 into a SWI and back out. All four are overwritten with what the service left, so a
   register not set again enters the next call with the old result. The check on SoundBias and the
   unused numbers relies on this: it makes four calls in a row without reloading, and a change by
   any of them shows in the one comparison at the end. */
struct Regs {
  unsigned r0, r1, r2, r3;
};

/* One software interrupt; the number goes into bits 23-16 in ARM code and 7-0 in THUMB. */
#define SWI(shift, number, regs)                                                        \
  do {                                                                                  \
    register unsigned a0 __asm__("r0") = (regs).r0;                                     \
    register unsigned a1 __asm__("r1") = (regs).r1;                                     \
    register unsigned a2 __asm__("r2") = (regs).r2;                                     \
    register unsigned a3 __asm__("r3") = (regs).r3;                                     \
    __asm__ volatile("swi %4"                                                           \
                     : "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3)                           \
                     : "i"((number) << (shift))                                         \
                     : "memory", "cc");                                                 \
    (regs).r0 = a0;                                                                     \
    (regs).r1 = a1;                                                                     \
    (regs).r2 = a2;                                                                     \
    (regs).r3 = a3;                                                                     \
  } while (0)

/* Needs check and base in the enclosing function and returns from that function on failure. The
   count goes up before the test, so a check's number is its position: inserting one renumbers all
   that follow. The division loop returns 1 and 2 by itself and then sets check to 2, so the first
   CHECK, the square root of 1000000, is number 3. */
#define CHECK(cond)                 \
  do {                              \
    check++;                        \
    if (!(cond)) return base + check; \
  } while (0)

/* Every word differs, so a copy that starts or stops at the wrong word shows. The 16-bit fill from
   word 1 with count 3 must give 0x22222222 and then 0xEEEE2222: three halfwords written, the
   fourth left alone. Eight words are also exactly the block that CpuFastSet moves for a count of
   1. */
static const unsigned kSource[8] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                    0x55555555, 0x66666666, 0x77777777, 0x88888888};
/* Pairs of numerator and denominator covering the sign combinations, exact results and quotients
   of zero. Expected values come from C's / and %, which truncate toward zero: -7 / 2 gives -3,
   remainder -1, magnitude 3. New pairs must therefore be defined in C, with no zero denominator
   and no smallest int divided by -1. That smallest value is written as a subtraction because
   0x80000000 alone would be unsigned. */
static const int kDivCases[][2] = {{7, 2},   {-7, 2}, {7, -2},         {-7, -2},
                                   {100, 7}, {0, 9},  {0x7FFFFFFF, 3}, {-0x7FFFFFFF - 1, 1},
                                   {1, 1},   {5, 10}, {-5, 10}};
/* BgAffineSet record: centre (0x1000, 0x2000), display (8, 4), scale 1.0, theta 0. */
static const short kBgRecord[10] = {0x1000, 0, 0x2000, 0, 8, 4, 0x0100, 0x0100, 0, 0};
/* Scale 2.0 across and 1.0 down in 8.8 fixed point, angle 0; the last halfword pads the record to
   8 bytes. The call passes an output step of 4, so the four results 0x0200, 0, 0 and 0x0100 land
   in the low halves of four words, whose high halves must still hold 0xEEEE. */
static const short kObjRecord[4] = {0x0200, 0x0100, 0x0000, 0};
/* MidiKey2Freq takes its base frequency from the second word. That value belongs to key 180, and
   each 12 keys below halve it, so key 168 must give 0x1E000000. */
static const unsigned kWave[2] = {0, 0x3C000000};

/* Scratch output in internal RAM (the program itself has no writable data section). */
#define buffer ((volatile unsigned *)0x03002000)

/* Counts in words, not bytes. Filling with 0xEEEEEEEE before a service runs shows where it stopped
   writing, and keeps the THUMB pass from succeeding on output left by the ARM pass. Unpack
   destinations are cleared for 0x80 words, or 512 bytes, so an expected output plus its 4 guard
   bytes must fit in that space. */
static void clear(volatile unsigned *p, int words, unsigned value) {
  for (int i = 0; i < words; i++) p[i] = value;
}

/* Returns 1 when all n bytes agree and 0 at the first difference. Comparing bytes allows lengths
   that are not a multiple of 4. */
static int same(volatile unsigned char *a, volatile unsigned char *b, unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

/* Checks the 4 bytes just past an output of n bytes for the fill that clear left there: for n =
   10, bytes 10 to 13. This catches a decompressor that writes beyond its length, which same cannot
   see. */
static int untouched(volatile unsigned char *p, unsigned n) {
  for (unsigned i = 0; i < 4; i++) {
    if (p[n + i] != 0xEE) return 0;
  }
  return 1;
}

/* Negates in unsigned arithmetic, because negating the smallest int would overflow. For -3 it
   gives 3, and for -0x80000000 it gives 0x80000000, which the division services must return in r3
   for that case. */
static unsigned magnitude(int v) { return v < 0 ? 0u - (unsigned)v : (unsigned)v; }

/* The body, compiled once per instruction set. */
#define SERVICE_CHECKS(SH)                                                                  \
  int check = 0;                                                                            \
  struct Regs r;                                                                            \
  /* Div and DivArm, in the image */                                                        \
  for (unsigned i = 0; i < sizeof kDivCases / sizeof kDivCases[0]; i++) {                   \
    const int n = kDivCases[i][0], d = kDivCases[i][1];                                     \
    r.r0 = (unsigned)n; r.r1 = (unsigned)d; r.r2 = 0x2222; r.r3 = 0;                        \
    SWI(SH, 0x06, r);                                                                       \
    if (r.r0 != (unsigned)(n / d) || r.r1 != (unsigned)(n % d) ||                           \
        r.r3 != magnitude(n / d) || r.r2 != 0x2222)                                         \
      return base + 1;                                                                      \
    r.r0 = (unsigned)d; r.r1 = (unsigned)n; r.r3 = 0;                                       \
    SWI(SH, 0x07, r);                                                                       \
    if (r.r0 != (unsigned)(n / d) || r.r1 != (unsigned)(n % d) || r.r3 != magnitude(n / d)) \
      return base + 2;                                                                      \
  }                                                                                         \
  check = 2;                                                                                \
  /* Sqrt, ArcTan2, GetBiosChecksum */                                                      \
  r.r0 = 1000000; SWI(SH, 0x08, r); CHECK(r.r0 == 1000);                                    \
  r.r0 = 0xFFFFFFFF; SWI(SH, 0x08, r); CHECK(r.r0 == 0xFFFF);                              \
  r.r0 = 0; r.r1 = 1; SWI(SH, 0x0A, r); CHECK(r.r0 == 0x4000);                              \
  r.r0 = 1; r.r1 = 0; SWI(SH, 0x0A, r); CHECK(r.r0 == 0);                                   \
  r.r0 = (unsigned)-1; r.r1 = 0; SWI(SH, 0x0A, r); CHECK(r.r0 == 0x8000);                   \
  r.r0 = 0x4000; SWI(SH, 0x09, r); CHECK(r.r0 >= 0x1FFC && r.r0 <= 0x2004);                 \
  r.r0 = 0; SWI(SH, 0x0D, r); CHECK(r.r0 == 0xBAAE187F);                                    \
  /* CpuSet: 32-bit copy, 16-bit fill, count 0 */                                           \
  clear(buffer, 16, 0xEEEEEEEE);                                                            \
  r.r0 = (unsigned)kSource; r.r1 = (unsigned)buffer; r.r2 = (1u << 26) | 5;                 \
  SWI(SH, 0x0B, r);                                                                         \
  CHECK(buffer[0] == 0x11111111 && buffer[4] == 0x55555555 && buffer[5] == 0xEEEEEEEE);     \
  CHECK(r.r0 == (unsigned)kSource && r.r2 == ((1u << 26) | 5));                             \
  clear(buffer, 16, 0xEEEEEEEE);                                                            \
  r.r0 = (unsigned)&kSource[1]; r.r1 = (unsigned)buffer; r.r2 = (1u << 24) | 3;             \
  SWI(SH, 0x0B, r);                                                                         \
  CHECK(buffer[0] == 0x22222222 && buffer[1] == 0xEEEE2222);                                \
  r.r0 = (unsigned)kSource; r.r1 = (unsigned)&buffer[8]; r.r2 = 1u << 26;                   \
  SWI(SH, 0x0B, r);                                                                         \
  CHECK(buffer[8] == 0xEEEEEEEE);                                                           \
  /* CpuFastSet: count 1 moves a whole block of 8 words */                                  \
  clear(buffer, 16, 0xEEEEEEEE);                                                            \
  r.r0 = (unsigned)kSource; r.r1 = (unsigned)buffer; r.r2 = 1;                              \
  SWI(SH, 0x0C, r);                                                                         \
  CHECK(buffer[7] == 0x88888888 && buffer[8] == 0xEEEEEEEE);                                \
  /* BgAffineSet, ObjAffineSet */                                                           \
  clear(buffer, 16, 0xEEEEEEEE);                                                            \
  r.r0 = (unsigned)kBgRecord; r.r1 = (unsigned)buffer; r.r2 = 1;                            \
  SWI(SH, 0x0E, r);                                                                         \
  CHECK(buffer[0] == 0x00000100 && buffer[1] == 0x01000000);                                \
  CHECK(buffer[2] == 0x1000 - 0x800 && buffer[3] == 0x2000 - 0x400 &&                       \
        buffer[4] == 0xEEEEEEEE);                                                           \
  clear(buffer, 16, 0xEEEEEEEE);                                                            \
  r.r0 = (unsigned)kObjRecord; r.r1 = (unsigned)buffer; r.r2 = 1; r.r3 = 4;                 \
  SWI(SH, 0x0F, r);                                                                         \
  CHECK(buffer[0] == 0xEEEE0200 && buffer[1] == 0xEEEE0000 && buffer[2] == 0xEEEE0000 &&    \
        buffer[3] == 0xEEEE0100);                                                           \
  /* SoundGetJumpList, MidiKey2Freq */                                                      \
  clear(buffer, 40, 0xEEEEEEEE);                                                            \
  r.r0 = (unsigned)buffer; SWI(SH, 0x2A, r);                                                \
  CHECK(buffer[0] == 0x9C && buffer[35] == 0x9C && buffer[36] == 0xEEEEEEEE &&              \
        r.r0 == (unsigned)buffer + 0x90);                                                   \
  r.r0 = (unsigned)kWave; r.r1 = 168; r.r2 = 0; SWI(SH, 0x1F, r);                           \
  CHECK(r.r0 == 0x1E000000);                                                                \
  /* SoundBias and numbers without a service change nothing */                              \
  r.r0 = 0x10; r.r1 = 0x11; r.r2 = 0x12; r.r3 = 0x13;                                       \
  SWI(SH, 0x19, r); SWI(SH, 0x1A, r); SWI(SH, 0x2B, r); SWI(SH, 0x20, r);                   \
  CHECK(r.r0 == 0x10 && r.r1 == 0x11 && r.r2 == 0x12 && r.r3 == 0x13);                      \
  /* RegisterRamReset of palette RAM only */                                                \
  *(volatile unsigned *)0x05000000 = 0x12345678;                                            \
  *(volatile unsigned *)0x03001000 = 0x12345678;                                            \
  r.r0 = 0x04; SWI(SH, 0x01, r);                                                            \
  CHECK(*(volatile unsigned *)0x05000000 == 0 &&                                            \
        *(volatile unsigned *)0x03001000 == 0x12345678);                                    \
  /* The nine decompression services on the blocks the test placed */                       \
  for (int k = 0; k < 9; k++) clear((volatile unsigned *)UNPACK_TABLE[4 * k + 1], 0x80,     \
                                    0xEEEEEEEE);                                            \
  UNPACK(SH, 0x10, 0); UNPACK(SH, 0x11, 1); UNPACK(SH, 0x12, 2);                            \
  UNPACK(SH, 0x13, 3); UNPACK(SH, 0x14, 4); UNPACK(SH, 0x15, 5);                            \
  UNPACK(SH, 0x16, 6); UNPACK(SH, 0x17, 7); UNPACK(SH, 0x18, 8);                            \
  for (int k = 0; k < 9; k++) {                                                             \
    volatile unsigned char *out = (volatile unsigned char *)UNPACK_TABLE[4 * k + 1];        \
    CHECK(same(out, (volatile unsigned char *)UNPACK_TABLE[4 * k + 2],                      \
               UNPACK_TABLE[4 * k + 3]) && untouched(out, UNPACK_TABLE[4 * k + 3]));        \
  }                                                                                         \
  return 0;

/* Runs one service on table entry k and requires r0 and r1 to come back unchanged; the output
   itself is compared only after all nine have run. Failures use the numbers 90 to 98, apart from
   the running count, which ends at 30: service 0x14 is entry 4 and returns base + 94. The service
   number is encoded in the swi instruction, so it must be a compile-time constant and cannot come
   from a loop variable. */
#define UNPACK(SH, number, k)                                                     \
  do {                                                                            \
    r.r0 = UNPACK_TABLE[4 * (k)]; r.r1 = UNPACK_TABLE[4 * (k) + 1];               \
    r.r2 = UNPACK_RECORD; r.r3 = 0;                                               \
    SWI(SH, number, r);                                                           \
    if (r.r0 != UNPACK_TABLE[4 * (k)] || r.r1 != UNPACK_TABLE[4 * (k) + 1])       \
      return base + 90 + (k);                                                     \
  } while (0)

/* Returns 0 when all checks pass, otherwise the code for RESULT. The target attribute makes the
   compiler emit ARM code, and noinline keeps the body a function of its own instead of part of
   main. */
__attribute__((target("arm"), noinline)) static unsigned armChecks(void) {
  const unsigned base = 0xBAD000;
  /* ARM code keeps the service number in bits 23-16, so Div is issued as swi 0x60000. The checks
     run in a fixed order on the same buffer, and each group clears what it needs first. For
     BgAffineSet the expected start is the centre minus the display position times the scale:
     0x1000 - 8 * 0x100 = 0x800. */
  SERVICE_CHECKS(16)
}

__attribute__((target("thumb"), noinline)) static unsigned thumbChecks(void) {
  /* The offset of 100 keeps the two passes apart, as ARM numbers stay below it. A failure of the
     first square root is 0xBAD003 in ARM code and 0xBAD067 in THUMB code. */
  const unsigned base = 0xBAD000 + 100;
  /* The shift must match the instruction set of the function: THUMB's swi has only 8 bits for its
     number, so nothing is shifted. */
  SERVICE_CHECKS(0)
}

int main(void) {
  unsigned failure = armChecks();
  /* The THUMB pass runs only after a clean ARM pass, so a reported ARM failure says nothing about
     THUMB. */
  if (failure == 0) failure = thumbChecks();
  /* Written once, after the checks are over, so a program stuck inside a service never stores a
     result of its own. */
  RESULT = failure != 0 ? failure : 0x600D;
  /* Keeps the processor here, so that nothing runs on past main once the result is stored. */
  for (;;) {
  }
}
