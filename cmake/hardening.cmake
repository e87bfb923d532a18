# The usual hardening of ELF programs and libraries: a stack protector in
# functions with arrays or addresses of locals, checked string and memory
# functions where the compiler knows the buffer's size (_FORTIFY_SOURCE
# needs optimisation), and relocations resolved at load time and then made
# read-only (full RELRO with BIND_NOW). scripts/inspect-library --check
# proves it on the shipped libraries and simhost.
#
# Sanitizer and fuzz builds instrument the same code their own way.
if(NOT WIN32 AND NOT CYCLE_RMS_SANITIZE AND NOT CYCLE_RMS_FUZZ)
  add_compile_options(-fstack-protector-strong)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
