// The same test compiled as C++: the header is usable from C++ too, its
// declarations keep C linkage.
#include "capi_test.c"
