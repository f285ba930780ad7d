#ifndef TAVRIN_TAVRIN_H
#define TAVRIN_TAVRIN_H

// Everything a component author uses: the component base with its ports,
// parameters and timers,
// the sample types, running a component as a process and making it a
// module for tavrin-host, the time stamp of a sample and the batch sequence
// of a user's own sample type.
#include <BasicDataType.hh>

#include "tavrin/BatchSequence.h"
#include "tavrin/Component.h"
#include "tavrin/ComponentInfo.h"
#include "tavrin/Input.h"
#include "tavrin/Module.h"
#include "tavrin/Now.h"
#include "tavrin/Output.h"
#include "tavrin/Param.h"
#include "tavrin/Run.h"
#include "tavrin/Timer.h"

#endif
