#include "NerixApplication.h"

START_JUCE_APPLICATION(Nerix::NerixApplication)
