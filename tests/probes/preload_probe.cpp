// A shared library for the preload tests.
extern "C" int tarvo_preload_probe() { return 42; }
