// libjxl as Debian builds it prints a line on stderr for every step of a
// refusal ("decode.cc:2143: missing input"), from whichever thread decodes.
// A batch reports each failed file once, in its own words and in list order,
// so those lines are dropped while a thread is inside libjxl: they reach
// stderr through glibc's checked vfprintf, which the program defines here in
// front of glibc's for the thread that asked. Everything else, and libjxl's
// words before it aborts, still goes out.

// The forwarder below must reach the plain vfprintf, never itself.
#undef _FORTIFY_SOURCE

#include "JXLQuiet.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
thread_local bool Quiet = false;
}

namespace skorvan {

TQuietLibjxl::TQuietLibjxl() : FWas(Quiet) { Quiet = true; }
TQuietLibjxl::~TQuietLibjxl() { Quiet = FWas; }

}  // namespace skorvan

extern "C" int __vfprintf_chk(std::FILE* Stream, int, const char* Format, std::va_list Args) {
    if (Quiet && Stream == stderr && std::strstr(Format, "JXL_ABORT") == nullptr &&
        std::strstr(Format, "JXL_CHECK") == nullptr)
        return 0;
    return std::vfprintf(Stream, Format, Args);
}
