#ifndef TAVRIN_TAVRIN_H
#define TAVRIN_TAVRIN_H

// Everything a component author uses: the component base with its ports,
// the sample types, running a component as a process and making it a
// module for tavrin-host.
#include <BasicDataType.hh>

#include "tavrin/Component.h"
#include "tavrin/ComponentInfo.h"
#include "tavrin/Input.h"
#include "tavrin/Module.h"
#include "tavrin/Output.h"
#include "tavrin/Run.h"

#endif
