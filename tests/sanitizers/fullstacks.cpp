// Linked into every test program of the sanitizer build. LeakSanitizer matches the
// suppressions in lsan.supp by function name, anywhere in a leak's allocation stack, and
// GLib, Qt and libdbus are built without frame pointers: only the full unwinder sees past
// them. It is slow, so it is asked for here, in the programs whose leaks are checked at
// exit, and not in ASAN_OPTIONS, which the engine inherits. The engine never runs the leak
// check (it leaves by _exit), and with the full unwinder on every allocation the MIDI
// synthesiser's sound font took 2-3 s to load instead of 0.15 s, past the engine's own
// bound on an open.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
