#pragma once

#include "dsp/EngineState.h"
