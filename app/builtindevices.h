// SPDX-License-Identifier: MIT
#pragma once

// The devices this program's build pins COM 1 and COM 2 to; empty, each is found among the
// system's serial ports at every run. The only thing in which the programs of one build differ:
// each compiles builtindevices.cpp with its own (lumivane_program() in app/CMakeLists.txt).
extern const char16_t* const BuiltInCom1Device; // UTF-16, as Qt keeps its strings
extern const char16_t* const BuiltInCom2Device;
