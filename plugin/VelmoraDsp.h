#pragma once

#include "dsp/EngineState.h"
#include "dsp/StateTripleBuffer.h"
