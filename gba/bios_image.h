// The small built-in BIOS image mapped at address 0 (gba/bios_image.cpp); the services it leaves
// to host code are in console/bios.h. Private interface of the emulator library.
#pragma once

#include <cstdint>

constexpr uint32_t BIOS_IMAGE_SIZE = 692;
extern const uint8_t biosImage[BIOS_IMAGE_SIZE];
