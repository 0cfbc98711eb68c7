# cmake -DIN=<key file> -DOUT=<table.cpp> -P DecodeKeyTable.cmake: writes the table DecodeKey of
# unit U_Decrypt from the 43 key bytes of IN (two hexadecimal digits each, index 0 first; lines
# beginning with # are comments).
#
# A stored character is the plain one plus its key byte, modulo 256, and an update file is read
# as text. So a key is refused only where it would make a scrambled S-record line unreadable:
# where a character of such a line (S, 0-9, A-F, a-f) would be stored as a line end (0A, 0D) or
# as the end-of-file mark 1A, or where a record line (S and its type digit) would be stored
# beginning with "VS", which the decoder takes for a header record. Any byte value is otherwise
# allowed: a stored character may wrap below its key byte.
file(STRINGS ${IN} lines)
set(key "")
set(key_hex "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*#" OR line MATCHES "^[ \t]*$")
    continue()
  endif()
  string(REGEX MATCHALL "[^ \t]+" words "${line}")
  foreach(w IN LISTS words)
    if(NOT w MATCHES "^[0-9A-Fa-f][0-9A-Fa-f]$")
      message(FATAL_ERROR "${IN}: '${w}' is not a two-digit hexadecimal byte")
    endif()
    math(EXPR v "0x${w}")
    list(APPEND key ${v})
    string(TOUPPER "${w}" w)
    list(APPEND key_hex ${w})
  endforeach()
endforeach()
list(LENGTH key count)
if(NOT count EQUAL 43)
  message(FATAL_ERROR "${IN}: ${count} key bytes instead of 43")
endif()

# S, 0-9, A-F, a-f
set(record_chars 83 48 49 50 51 52 53 54 55 56 57 65 66 67 68 69 70 97 98 99 100 101 102)
set(breaks_10 "a line feed (0A)")
set(breaks_13 "a carriage return (0D)")
set(breaks_26 "the end-of-file mark (1A)")
set(bytes "")
foreach(pos RANGE 42)
  list(GET key ${pos} k)
  list(GET key_hex ${pos} hex)
  foreach(c IN LISTS record_chars)
    math(EXPR stored "(${c} + ${k}) % 256")
    if(DEFINED breaks_${stored})
      string(ASCII ${c} ch)
      message(FATAL_ERROR "${IN}: key byte ${hex} at position ${pos} would store '${ch}' as "
        "${breaks_${stored}}, which breaks a scrambled S-record line")
    endif()
  endforeach()
  # "S" stored as "V" here, and a type digit stored as "S" at the next position.
  math(EXPR next "(${pos} + 1) % 43")
  list(GET key ${next} k2)
  math(EXPR digit "83 - ${k2}")
  if(k EQUAL 3 AND digit GREATER_EQUAL 48 AND digit LESS_EQUAL 57)
    string(ASCII ${digit} ch)
    message(FATAL_ERROR "${IN}: key bytes at positions ${pos} and ${next} would store a record line "
      "beginning with S${ch} as one beginning with VS, which reads as a header record")
  endif()
  string(APPEND bytes "0x${hex}, ")
endforeach()

file(WRITE ${OUT}.tmp "// Generated from ${IN}; do not edit.\n"
  "#include \"update_file/U_Decrypt.h\"\n\n"
  "const std::uint8_t DecodeKey[DecodeKeyMax + 1] = {${bytes}};\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
