// Reference CPU for differential tests (see unicorn_ref.h).
#include "tests/support/unicorn_ref.h"

#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/cpu.h"
#include "gba/bus.h"

namespace testing_support {

namespace {

// Runs single ARM or THUMB instructions on unicorn and on the emulator, with one state format for
// both, so that a test can compare the outcomes. The caller loads the same state into each side,
// steps each once and reads the states back; unicorn's stores are collected by a hook in a list
// that grows until the caller clears it. Code must be in the emulator's memory before its state is
// set, because that already fetches the pipeline. The text helpers turn an opcode and the
// resulting states into a readable failure message.
uc_engine* engineOf(void* p) { return static_cast<uc_engine*>(p); }

// Indexed by register number. Unicorn's ids for SP, LR and PC do not follow on from R12, so R0 + i
// would not work.
const int kRegisterIds[16] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,
};

}  // namespace

// engine_ is assigned only after the last setup step has succeeded, so ok() is false after a
// failure at any point and error_ tells which stage failed.
UnicornCpu::UnicornCpu() {
  uc_engine* uc = nullptr;
  uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  if (err != UC_ERR_OK) {
    error_ = std::string("uc_open: ") + uc_strerror(err);
    return;
  }
  // ARMv5TE: the oldest ARM core of this unicorn with the THUMB set and long multiplies.
  err = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926);
  if (err == UC_ERR_OK) err = uc_mem_map(uc, REF_WORK_RAM, REF_WORK_RAM_SIZE, UC_PROT_ALL);
  if (err == UC_ERR_OK) err = uc_mem_map(uc, REF_CODE, REF_CODE_SIZE, UC_PROT_ALL);
  uc_hook hook;
  // A begin of 1 above an end of 0 asks unicorn to report writes at every address. The hook keeps
  // this object's address, so the object must stay where it is.
  if (err == UC_ERR_OK)
    err = uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&UnicornCpu::onWrite),
                      this, 1, 0);
  if (err != UC_ERR_OK) {
    error_ = std::string("unicorn setup: ") + uc_strerror(err);
    // The destructor sees a null engine_ after this return, so the handle has to be closed here.
    uc_close(uc);
    return;
  }
  engine_ = uc;
}

UnicornCpu::~UnicornCpu() {
  if (engine_) uc_close(engineOf(engine_));
}

void UnicornCpu::onWrite(void* /*uc*/, int /*type*/, uint64_t address, int size, int64_t value,
                         void* self) {
  auto* cpu = static_cast<UnicornCpu*>(self);
  // Shifting a 32-bit 1 by 32 would be undefined, so full words take the constant. A byte store
  // keeps 0xFF of the value and a halfword store 0xFFFF.
  uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  cpu->writes_.push_back({uint32_t(address), uint32_t(size), uint32_t(value) & mask});
}

bool UnicornCpu::writeMemory(uint32_t address, const void* data, uint32_t size) {
  return uc_mem_write(engineOf(engine_), address, data, size) == UC_ERR_OK;
}

bool UnicornCpu::readMemory(uint32_t address, void* data, uint32_t size) {
  return uc_mem_read(engineOf(engine_), address, data, size) == UC_ERR_OK;
}

void UnicornCpu::setState(const CpuState& state) {
  uc_engine* uc = engineOf(engine_);
  uint32_t cpsr = state.cpsr;
  // After the registers this write would be too late: r13 and r14 would have gone to the bank of
  // the previous mode.
  uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
  for (int i = 0; i < 15; i++) {
    uint32_t v = state.r[i];
    uc_reg_write(uc, kRegisterIds[i], &v);
  }
  // Bit 0 of the PC selects THUMB state in unicorn.
  uint32_t pc = state.r[15] | ((state.cpsr >> 5) & 1);
  uc_reg_write(uc, UC_ARM_REG_PC, &pc);
}

CpuState UnicornCpu::state() {
  uc_engine* uc = engineOf(engine_);
  CpuState s;
  for (int i = 0; i < 16; i++) uc_reg_read(uc, kRegisterIds[i], &s.r[i]);
  uc_reg_read(uc, UC_ARM_REG_CPSR, &s.cpsr);
  return s;
}

// System mode (0x1F) shares r13 and r14 with user mode but may still change the mode bits. A CPSR
// of 0x60000012 becomes 0x6000001F for the two writes, and writing the saved value back brings the
// current mode's own pair into view again.
void UnicornCpu::setUserBank(uint32_t r13, uint32_t r14) {
  uc_engine* uc = engineOf(engine_);
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  uint32_t system = (cpsr & ~0x1Fu) | 0x1F;
  uc_reg_write(uc, UC_ARM_REG_CPSR, &system);
  uc_reg_write(uc, UC_ARM_REG_SP, &r13);
  uc_reg_write(uc, UC_ARM_REG_LR, &r14);
  uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
}

// Uses the same detour through system mode; the last write restores the CPSR, so reading leaves
// the state as it was.
void UnicornCpu::userBank(uint32_t* r13, uint32_t* r14) {
  uc_engine* uc = engineOf(engine_);
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  uint32_t system = (cpsr & ~0x1Fu) | 0x1F;
  uc_reg_write(uc, UC_ARM_REG_CPSR, &system);
  uc_reg_read(uc, UC_ARM_REG_SP, r13);
  uc_reg_read(uc, UC_ARM_REG_LR, r14);
  uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
}

void UnicornCpu::setSpsr(uint32_t value) {
  uc_reg_write(engineOf(engine_), UC_ARM_REG_SPSR, &value);
}

uint32_t UnicornCpu::spsr() {
  uint32_t value = 0;
  uc_reg_read(engineOf(engine_), UC_ARM_REG_SPSR, &value);
  return value;
}

bool UnicornCpu::step(bool mayBranch) {
  uc_engine* uc = engineOf(engine_);
  CpuState s = state();
  const bool thumb = (s.cpsr >> 5) & 1;
  uint64_t begin = s.r[15] | (thumb ? 1 : 0);
  // The target of a branch is not known beforehand, so the count of 1 ends that run and the end
  // address is just one that is not reached. Otherwise code at 0x08000000 stops at 0x08000002 in
  // THUMB or 0x08000004 in ARM state; a taken branch would miss that stop and run on.
  uc_err err = mayBranch ? uc_emu_start(uc, begin, 0xFFFFFFFFull, 0, 1)
                         : uc_emu_start(uc, begin, s.r[15] + (thumb ? 2 : 4), 0, 0);
  if (err != UC_ERR_OK) {
    error_ = std::string("uc_emu_start: ") + uc_strerror(err);
    return false;
  }
  return true;
}

void UnicornCpu::flushCode() {
  uc_ctl_remove_cache(engineOf(engine_), uint64_t(REF_CODE), uint64_t(REF_CODE + REF_CODE_SIZE));
}

// r[15] comes from nextPc because the emulator's own PC register runs one instruction ahead. The
// CPSR is put together from separate fields, with the IRQ and THUMB bits inverted: N and C set,
// IRQs enabled, ARM state and mode 0x1F give 0xA000001F when the stored F bit is clear.
CpuState emulatorState(const GBASystem* gba) {
  CpuState s;
  for (int i = 0; i < 15; i++) s.r[i] = gba->cpuRegs[i];
  s.r[15] = gba->nextPc;
  s.cpsr = (uint32_t(gba->flagN) << 31) | (uint32_t(gba->flagZ) << 30) |
           (uint32_t(gba->flagC) << 29) | (uint32_t(gba->flagV) << 28) |
           (gba->irqEnabled ? 0 : 0x80u) | (gba->cpuRegs[REG_CPSR] & 0x40u) |
           (gba->armState ? 0 : 0x20u) | (uint32_t(gba->cpuMode) & 0x1F);
  return s;
}

void setEmulatorState(GBASystem* gba, const CpuState& state) {
  for (int i = 0; i < 15; i++) gba->cpuRegs[i] = state.r[i];
  gba->flagN = uint8_t(state.cpsr >> 31);
  gba->flagZ = uint8_t((state.cpsr >> 30) & 1);
  gba->flagC = uint8_t((state.cpsr >> 29) & 1);
  gba->flagV = uint8_t((state.cpsr >> 28) & 1);
  gba->irqEnabled = uint8_t(!(state.cpsr & 0x80));
  gba->armState = uint8_t(!(state.cpsr & 0x20));
  gba->cpuMode = int32_t(state.cpsr & 0x1F);
  gba->cpuRegs[REG_CPSR] = state.cpsr;
  const uint32_t pc = state.r[15];
  gba->nextPc = pc;
  // armState must already be set, as it picks the instruction width. For ARM code at 0x08000000
  // the PC register becomes 0x08000004 and the pipeline holds the words at 0x08000000 and
  // 0x08000004.
  if (gba->armState) {
    gba->cpuRegs[REG_PC] = pc + 4;
    gba->pipeline[0] = fetch32(gba, pc);
    gba->pipeline[1] = fetch32(gba, pc + 4);
  } else {
    gba->cpuRegs[REG_PC] = pc + 2;
    gba->pipeline[0] = fetch16(gba, pc);
    gba->pipeline[1] = fetch16(gba, pc + 2);
  }
}

// An event due at cycle 1, counted from 0, limits the loop to one instruction. The halt flag and
// BIOS cycles are cleared so that nothing carries over from an earlier step.
void stepEmulator(GBASystem* gba) {
  gba->cyclesSinceEvent = 0;
  gba->nextEventAt = 1;
  gba->halted = 0;
  gba->biosCallCycles = 0;
  if (gba->armState)
    cpuRunArm(gba);
  else
    cpuRunThumb(gba);
}

std::string disassemble(uint32_t opcode, bool thumb) {
  char hex[16];
  std::snprintf(hex, sizeof hex, thumb ? "%04X" : "%08X", opcode);
  // The hex word is the result on every path where the temporary file or objdump fails.
  std::string text = hex;
  char path[] = "/tmp/rivelant-disasm-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return text;
  // Low byte first, as the little-endian core reads it: 0xE3A00001 is written as 01 00 A0 E3.
  uint8_t bytes[4] = {uint8_t(opcode), uint8_t(opcode >> 8), uint8_t(opcode >> 16),
                      uint8_t(opcode >> 24)};
  bool written = write(fd, bytes, thumb ? 2 : 4) == (thumb ? 2 : 4);
  close(fd);
  if (written) {
    std::string command = std::string("arm-none-eabi-objdump -D -b binary -marm ") +
                          (thumb ? "-Mforce-thumb " : "") + path + " 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, pipe)) {
        // The instruction line is "   0:\t<hex> \t<text>".
        const char* colon = std::strstr(line, "0:\t");
        // Skips objdump's heading lines, which lack the offset column.
        if (!colon || std::strncmp(line, "   0:", 5) != 0) continue;
        const char* tab = std::strchr(colon + 3, '\t');
        if (tab) {
          std::string insn = tab + 1;
          while (!insn.empty() && (insn.back() == '\n' || insn.back() == ' ')) insn.pop_back();
          text += "  " + insn;
        }
      }
      pclose(pipe);
    }
  }
  unlink(path);
  return text;
}

std::string describeStates(const CpuState& before, const CpuState& ours,
                           const CpuState& reference) {
  static const char* names[17] = {"r0", "r1",  "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                                  "r9", "r10", "r11", "r12", "sp", "lr", "pc", "cpsr"};
  std::string out = "        before      emulator    unicorn\n";
  // Row 16 is the CPSR, which lies outside r[]. The star compares the emulator with unicorn only;
  // the state before is there for context.
  for (int i = 0; i < 17; i++) {
    uint32_t b = i < 16 ? before.r[i] : before.cpsr;
    uint32_t o = i < 16 ? ours.r[i] : ours.cpsr;
    uint32_t u = i < 16 ? reference.r[i] : reference.cpsr;
    char line[96];
    std::snprintf(line, sizeof line, "%c %-5s %08X    %08X    %08X\n", o != u ? '*' : ' ', names[i],
                  b, o, u);
    out += line;
  }
  return out;
}

}  // namespace testing_support
