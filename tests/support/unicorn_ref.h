// Reference CPU for differential tests: libunicorn's ARM926 (the closest core it offers to
// the ARM7TDMI), with the console's RAM windows and a code window mapped, plus helpers
// to run the same instruction on our emulator and compare the two. Test-only code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gba/system.h"

namespace testing_support {

// Mapped identically in both CPUs. Data accesses of generated instructions stay inside
// the work RAM window; code runs from the start of the cartridge window.
constexpr uint32_t REF_WORK_RAM = 0x02000000;
constexpr uint32_t REF_WORK_RAM_SIZE = 0x40000;
constexpr uint32_t REF_CODE = 0x08000000;
constexpr uint32_t REF_CODE_SIZE = 0x10000;

// Architectural state as both CPUs see it between instructions.
struct CpuState {
  uint32_t r[16] = {};  // r[15] = address of the next instruction to execute
  uint32_t cpsr = 0;    // N Z C V in bits 31-28, I, F, T, mode in bits 7-0
};

struct MemoryWrite {
  uint32_t address;
  uint32_t size;
  uint32_t value;
};

class UnicornCpu {
 public:
  UnicornCpu();
  ~UnicornCpu();
  UnicornCpu(const UnicornCpu&) = delete;
  UnicornCpu& operator=(const UnicornCpu&) = delete;

  // False when unicorn could not be set up; error() says why.
  bool ok() const { return engine_ != nullptr; }
  const std::string& error() const { return error_; }

  bool writeMemory(uint32_t address, const void* data, uint32_t size);
  bool readMemory(uint32_t address, void* data, uint32_t size);

  // CPSR first (mode, T), then the registers of that mode.
  void setState(const CpuState& state);
  CpuState state();

  // The user-mode r13 and r14 while a privileged mode other than system is current
  // (unicorn banks them on CPSR writes), and the SPSR of the current mode.
  void setUserBank(uint32_t r13, uint32_t r14);
  void userBank(uint32_t* r13, uint32_t* r14);
  void setSpsr(uint32_t value);
  uint32_t spsr();

  // Executes one instruction at r15 in the state's instruction set. False on a fault
  // (unmapped access, exception unicorn cannot take); error() holds the message.
  // An instruction that cannot branch runs to the next address (fast); mayBranch runs
  // exactly one instruction by count, which makes unicorn retranslate (about 0.3 ms).
  bool step(bool mayBranch = false);

  // Writes seen by step() since the last clearWrites().
  const std::vector<MemoryWrite>& writes() const { return writes_; }
  void clearWrites() { writes_.clear(); }

  // Forgets translated code after the code window was rewritten.
  void flushCode();

 private:
  static void onWrite(void* uc, int type, uint64_t address, int size, int64_t value, void* self);
  void* engine_ = nullptr;
  std::string error_;
  std::vector<MemoryWrite> writes_;
};

// Our emulator's side of the same conventions.
CpuState emulatorState(const GBASystem* gba);
// Sets registers, flags, mode and state and loads the pipeline for the instruction at r[15]
// (the mode is set directly, without bank switching: use it on a fresh machine).
void setEmulatorState(GBASystem* gba, const CpuState& state);
// Runs exactly one instruction through the ARM or THUMB loop of the current state.
void stepEmulator(GBASystem* gba);

// Text of one instruction: objdump's disassembly when the ARM binutils are installed,
// else the hex word.
std::string disassemble(uint32_t opcode, bool thumb);
// Both states side by side with the differing registers marked by '*'.
std::string describeStates(const CpuState& before, const CpuState& ours, const CpuState& reference);

}  // namespace testing_support
