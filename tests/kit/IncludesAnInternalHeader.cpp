// Built against the public kit, this must not compile: the runtime's own
// headers are reached only through <tavrin/...>.
#include "dataport/port/InPort.h"

int main() { return 0; }
