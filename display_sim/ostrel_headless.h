// Ostrel without its window: the headless mode of serial/headless.h with the
// display simulator's controls and texts.
#pragma once

#include "simulator/headless.h"

namespace scooter {

// The display simulator's part of the headless mode.
extern const headless::Program kOstrelHeadless;

// Runs the headless mode on a fresh DisplayLogic; the exit status.
int RunOstrelHeadless(int argc, char** argv);

}  // namespace scooter
