// Included at the top of every header of the runtime's own (middleware/,
// dataport/), on purpose without an include guard: code built against the
// public kit (Tavrin::Tavrin, which defines TAVRIN_PUBLIC_API_ONLY) reaches
// these headers only through <tavrin/...>, whose headers open the way with
// TAVRIN_INCLUDING_INTERNALS.
#if defined(TAVRIN_PUBLIC_API_ONLY) && !defined(TAVRIN_INCLUDING_INTERNALS)
#error "this header is internal to the component kit: include <tavrin/tavrin.h> instead"
#endif
