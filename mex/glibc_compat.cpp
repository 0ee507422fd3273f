// The MATLAB Linux plug-in (OVRA_GLIBC_COMPAT) loads on systems as old as
// glibc 2.12: the C library functions whose default version is newer are
// bound to an older version here, for the calls of the C++ runtime linked
// into the plug-in as much as for our own.
//
// Each binding is one line below, OVRA_OLD_GLIBC(name, "version"), and the
// link option -Wl,--wrap=<name> of the glnxa64 build (mex/plugin_builds.txt):
// the linker then sends every call of <name> to __wrap_<name>, a jump to
// <name>@<version>. The jump leaves the arguments as they are, so a binding
// needs no signature. Any other build compiles nothing from this file.
#if defined(OVRA_GLIBC_COMPAT) && defined(__linux__) && defined(__x86_64__)

#define OVRA_OLD_GLIBC(name, version)                              \
  __asm__(".pushsection .text\n"                                   \
          ".globl __wrap_" #name "\n"                              \
          ".hidden __wrap_" #name "\n"                             \
          ".type __wrap_" #name ", @function\n"                    \
          "__wrap_" #name ":\n"                                    \
          "  jmp ovra_glibc_" #name "@PLT\n"                       \
          ".size __wrap_" #name ", . - __wrap_" #name "\n"         \
          ".symver ovra_glibc_" #name ", " #name "@" version "\n"  \
          ".popsection\n");

// memcpy@GLIBC_2.14 is the default since glibc 2.14.
OVRA_OLD_GLIBC(memcpy, "GLIBC_2.2.5")

// The calls of the solver's worker threads (core/workers.cpp), whose default
// versions moved to GLIBC_2.34 (pthread_sigmask to GLIBC_2.32) when libpthread
// went into libc; the first ones are in libpthread before that, in libc since.
OVRA_OLD_GLIBC(pthread_create, "GLIBC_2.2.5")
OVRA_OLD_GLIBC(pthread_join, "GLIBC_2.2.5")
OVRA_OLD_GLIBC(pthread_sigmask, "GLIBC_2.2.5")
OVRA_OLD_GLIBC(pthread_attr_setstacksize, "GLIBC_2.2.5")

#endif
