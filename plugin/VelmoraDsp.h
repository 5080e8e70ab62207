#pragma once

#include "dsp/EngineState.h"
#include "dsp/StateTripleBuffer.h"
#include "dsp/Biquad.h"
#include "dsp/DelayLine.h"
#include "dsp/Fft.h"
#include "dsp/Convolver.h"
#include "dsp/EqEngine.h"
#include "dsp/KernelDesign.h"
