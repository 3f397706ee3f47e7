/*
 * Adapts the controller logic to the headless runner, with a table of options and a few callbacks
 * in place of the window. A control callback stores its value in the logic's member first and then
 * runs the matching handler, which works from that member. The runner gets the table and one logic
 * object together, and the callbacks reach that object through a base-class reference.
 */
#include "controller_sim/zentor2_headless.h"

#include "controller_sim/controller_logic.h"
#include "simulator/frame_events.h"

namespace scooter {
namespace {

// The cast is unchecked: the core must really be a ControllerLogic, as the one RunZentor2Headless
// passes is.
ControllerLogic& Logic(SimulatorCore& core) { return static_cast<ControllerLogic&>(core); }
const ControllerLogic& Logic(const SimulatorCore& core) { return static_cast<const ControllerLogic&>(core); }

void SpeedTime(SimulatorCore& core, int position) {
  Logic(core).m_speedTimePos = position;
  Logic(core).OnSpeedTimeTrackbar();
}

void Power(SimulatorCore& core, int position) {
  Logic(core).m_powerPos = position;
  Logic(core).OnPowerTrackbar();
}

// The box is a template argument because the callback receives only the core and an int. That int
// is ignored, so an option can tick its box but not clear it.
template <ResponseBox box>
void Tick(SimulatorCore& core, int /*set*/) {
  Logic(core).BoxMember(box) = 1;
  Logic(core).OnResponseBoxClicked(box);
}

constexpr headless::ControlOption kControls[] = {
    {"vt", "N", "V/T trackbar", 0, kSpeedTimeMax, SpeedTime},
    {"p", "N", "P trackbar", 0, kPowerMax, Power},
    {"brake", "", "tick the brake box", 0, 0, Tick<ResponseBox::Brake>},
    {"cruise-confirm", "", "tick the cruise-confirmation box", 0, 0, Tick<ResponseBox::CruiseConfirm>},
    {"e06", "", "tick error E06", 0, 0, Tick<ResponseBox::ErrE06>},
    {"e07", "", "tick error E07", 0, 0, Tick<ResponseBox::ErrE07>},
    {"e08", "", "tick error E08", 0, 0, Tick<ResponseBox::ErrE08>},
    {"e09", "", "tick error E09", 0, 0, Tick<ResponseBox::ErrE09>},
    {"e11", "", "tick error E11", 0, 0, Tick<ResponseBox::ErrE11>},
};

// Both keys start with a comma, so the line must already hold an open JSON object with a member in
// it.
void RxFields(const SimulatorCore& core, std::string& line) {
  const ControllerLogic& l = Logic(core);
  line += R"(,"rx":)";
  AppendJsonString(line, l.m_rxText);
  line += R"(,"rx_prev":)";
  AppendJsonString(line, l.m_rxPrevText);
}

}  // namespace

const headless::Program kZentor2Headless{
    "zentor2",
    LinkRole::Controller,
    kControls,
    // The window's first drawing, and again when the protocol is chosen.
    [](SimulatorCore& core) { Logic(core).OnAllTrackbars(); },
    [](SimulatorCore& core) { Logic(core).OnSimulateClicked(); },
    RxFields,
    [](const SimulatorCore& core) -> const std::string& { return Logic(core).m_txText; },
    "Zentor2",
};

int RunZentor2Headless(int argc, char** argv) {
  ControllerLogic logic;
  return headless::Run(kZentor2Headless, logic, argc, argv);
}

}  // namespace scooter
