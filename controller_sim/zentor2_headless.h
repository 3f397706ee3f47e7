// Zentor2 without its window: the headless mode of serial/headless.h with the
// controller simulator's controls and texts.
#pragma once

#include "simulator/headless.h"

namespace scooter {

// The controller simulator's part of the headless mode.
extern const headless::Program kZentor2Headless;

// Runs the headless mode on a fresh ControllerLogic; the exit status.
int RunZentor2Headless(int argc, char** argv);

}  // namespace scooter
