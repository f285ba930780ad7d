// A shared library that is no component module: it has no NAMEInit entry.
extern "C" int strayFunction() { return 0; }
