/* QUORVANE_EXPORT marks the library's interface. The shared library is built
 * with every other symbol hidden, so what carries this macro is all that it
 * exports. Plain C, so that the C interface's header can use it as well. */
#ifndef QUORVANE_EXPORT_H
#define QUORVANE_EXPORT_H

#if defined(_WIN32)
#if defined(QUORVANE_BUILDING_DLL)
#define QUORVANE_EXPORT __declspec(dllexport)
#else
#define QUORVANE_EXPORT
#endif
#elif defined(__GNUC__)
#define QUORVANE_EXPORT __attribute__((visibility("default")))
#else
#define QUORVANE_EXPORT
#endif

#endif /* QUORVANE_EXPORT_H */
