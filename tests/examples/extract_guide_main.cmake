# SPDX-License-Identifier: MIT
# Writes OUTPUT from the C++ block that follows the "guide-main.cpp" marker in
# DOC, so that the complete component of the guide is built from the page itself.
file(READ "${DOC}" text)
string(FIND "${text}" "<!-- guide-main.cpp" marker)
if(marker EQUAL -1)
  message(FATAL_ERROR "${DOC} has no guide-main.cpp marker")
endif()
string(SUBSTRING "${text}" ${marker} -1 text)
string(FIND "${text}" "```cpp\n" open)
string(FIND "${text}" "\n```\n" close)
if(open EQUAL -1 OR close EQUAL -1 OR close LESS open)
  message(FATAL_ERROR "${DOC}: no ```cpp block after the guide-main.cpp marker")
endif()
math(EXPR begin "${open} + 7")
math(EXPR length "${close} - ${begin} + 1")
string(SUBSTRING "${text}" ${begin} ${length} code)
file(WRITE "${OUTPUT}.new" "${code}")
# Unchanged text keeps its time stamp, so that an edit elsewhere on the page rebuilds nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
