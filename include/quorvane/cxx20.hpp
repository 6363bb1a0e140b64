// Every public header includes this one first: an older language standard
// stops the build here with one clear message, not deep inside the headers
// that use C++20.
#pragma once

#if defined(_MSVC_LANG) && _MSVC_LANG > __cplusplus
#define QUORVANE_CPLUSPLUS _MSVC_LANG
#else
#define QUORVANE_CPLUSPLUS __cplusplus
#endif

#if QUORVANE_CPLUSPLUS < 202002L
#error "quorvane needs C++20"
// GCC and Clang go on after #error, and every header after this one would
// add errors of its own; a missing header ends the compilation at once.
#include "quorvane needs C++20"
#endif

#undef QUORVANE_CPLUSPLUS
