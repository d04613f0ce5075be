// Machine state as the inspect command shows it: JSON for tools, text for people.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

struct GBASystem;

// CPU registers and mode, I/O registers as the program reads them, timer and DMA internals.
nlohmann::ordered_json machine_state_json(GBASystem* gba, uint64_t cycles);
std::string machine_state_text(GBASystem* gba, uint64_t cycles);
