# Builds every program in tests/programs into a raw binary and a packed .gsf.
#   NAME.s / NAME.S / NAME.c       -> cartridge program, linked at 0x08000000
#   NAME.mb.s / NAME.mb.c          -> multiboot program, linked at 0x02000000
# One source per program; shared code goes in tests/programs/include/.
find_program(ARM_GCC arm-none-eabi-gcc)
find_program(ARM_OBJCOPY arm-none-eabi-objcopy)
set(GBA_PROGRAMS_DIR ${CMAKE_BINARY_DIR}/programs)
set(GBA_PROGRAMS_AVAILABLE OFF)
if(ARM_GCC AND ARM_OBJCOPY)
  set(GBA_PROGRAMS_AVAILABLE ON)
endif()

function(gba_program source)
  get_filename_component(file ${source} NAME)
  string(REGEX REPLACE "\\.(s|S|c)$" "" stem ${file})
  set(base 0x08000000)
  if(stem MATCHES "\\.mb$")
    set(base 0x02000000)
  endif()
  set(elf ${GBA_PROGRAMS_DIR}/${stem}.elf)
  set(bin ${GBA_PROGRAMS_DIR}/${stem}.bin)
  set(crt)
  if(file MATCHES "\\.c$")
    set(crt ${CMAKE_SOURCE_DIR}/tests/programs/include/crt0.s)
  endif()
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GBA_PROGRAMS_DIR}
    COMMAND ${ARM_GCC} -mcpu=arm7tdmi -marm -O2 -ffreestanding -nostdlib -nostartfiles
            -fno-builtin -I${CMAKE_SOURCE_DIR}/tests/programs/include
            -T ${CMAKE_SOURCE_DIR}/tests/programs/include/gba.ld -Wl,--defsym=__base=${base}
            -Wl,--no-warn-rwx-segments
            -o ${elf} ${crt} ${source} -lgcc
    COMMAND ${ARM_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${source} ${crt} ${CMAKE_SOURCE_DIR}/tests/programs/include/gba.ld
    COMMENT "Assembling GBA program ${stem}"
    VERBATIM)
  set(outputs ${bin})
  if(TARGET mkgsf)
    set(gsf ${GBA_PROGRAMS_DIR}/${stem}.gsf)
    add_custom_command(OUTPUT ${gsf}
      COMMAND mkgsf -o ${gsf} --entry ${base} --load ${base} ${bin}
      DEPENDS ${bin} mkgsf
      VERBATIM)
    list(APPEND outputs ${gsf})
  endif()
  set(GBA_PROGRAM_OUTPUTS ${GBA_PROGRAM_OUTPUTS} ${outputs} PARENT_SCOPE)
endfunction()

if(GBA_PROGRAMS_AVAILABLE)
  file(GLOB program_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/programs/*.s ${CMAKE_SOURCE_DIR}/tests/programs/*.S
    ${CMAKE_SOURCE_DIR}/tests/programs/*.c)
  set(GBA_PROGRAM_OUTPUTS)
  foreach(source IN LISTS program_sources)
    gba_program(${source})
  endforeach()
  add_custom_target(gba_programs ALL DEPENDS ${GBA_PROGRAM_OUTPUTS})
else()
  message(STATUS "arm-none-eabi toolchain not found: GBA test programs are not built")
  add_custom_target(gba_programs)
endif()
