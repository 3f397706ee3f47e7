/*
 * Fits DisplayLogic to the shared headless runner. kControls ties each option to a member of the
 * logic and its handler, and kOstrelHeadless joins that table with the callbacks that the runner
 * is given. RunOstrelHeadless creates the logic and passes both to headless::Run.
 */
#include "display_sim/ostrel_headless.h"

#include "display_sim/display_logic.h"
#include "simulator/frame_events.h"

namespace scooter {
namespace {

// The cast is not checked at run time; it holds because RunOstrelHeadless passes a DisplayLogic as
// the core.
DisplayLogic& Logic(SimulatorCore& core) { return static_cast<DisplayLogic&>(core); }
const DisplayLogic& Logic(const SimulatorCore& core) { return static_cast<const DisplayLogic&>(core); }

// A trackbar moved: its member, then its handler.
template <int DisplayLogic::*member, void (DisplayLogic::*handler)()>
void Set(SimulatorCore& core, int value) {
  // Stored first, because the handler takes no argument and has to find the value in the member.
  Logic(core).*member = value;
  (Logic(core).*handler)();
}

// The EBS level typed into its edit box: the next command reads it from there.
void Ebs(SimulatorCore& core, int level) {
  Logic(core).m_ebs = level;
  Logic(core).OnEbsLevel();
}

// A row holds the name, value hint, help text, lowest and highest value, and setter. A soft-start
// value of 0 sets m_softStart to 0 and calls OnSoftStartClicked.
constexpr headless::ControlOption kControls[] = {
    {"gear", "N", "gear trackbar", 0, kGearMax, Set<&DisplayLogic::m_gear, &DisplayLogic::OnGearTrackbar>},
    {"max-power", "N", "maximum power trackbar", 0, kMaxPowerMax,
     Set<&DisplayLogic::m_maxPower, &DisplayLogic::OnMaxPowerTrackbar>},
    {"throttle", "N", "throttle trackbar", 0, kThrottleMax,
     Set<&DisplayLogic::m_throttle, &DisplayLogic::OnThrottleTrackbar>},
    {"max-speed", "N", "maximum speed trackbar", 0, kMaxSpeedMax,
     Set<&DisplayLogic::m_maxSpeed, &DisplayLogic::OnMaxSpeedTrackbar>},
    {"zero-start", "", "tick the zero-start box", 0, 0,
     Set<&DisplayLogic::m_zeroStart, &DisplayLogic::OnZeroStartClicked>},
    {"cruise", "", "tick the cruise box", 0, 0, Set<&DisplayLogic::m_cruise, &DisplayLogic::OnCruiseClicked>},
    {"soft-start", "0|1", "the soft-start box, ticked by default", 0, 1,
     Set<&DisplayLogic::m_softStart, &DisplayLogic::OnSoftStartClicked>},
    {"ebs", "N", "EBS level", 0, kEbsMax, Ebs},
};

// Adds to a JSON object that the caller has already begun, hence the comma before each key.
void RxFields(const SimulatorCore& core, std::string& line) {
  const DisplayLogic& l = Logic(core);
  line += R"(,"raw":)";
  AppendJsonString(line, l.m_rawText);
  line += R"(,"decoded":)";
  AppendJsonString(line, l.m_decodedText);
}

}  // namespace

const headless::Program kOstrelHeadless{
    "ostrel",
    LinkRole::Display,
    kControls,
    // The window's first drawing fills the trackbars' texts and GearCode.
    [](SimulatorCore& core) { Logic(core).OnAllTrackbars(); },
    [](SimulatorCore& core) { Logic(core).OnSimulateClicked(); },
    RxFields,
    [](const SimulatorCore& core) -> const std::string& { return Logic(core).m_txText; },
    "Ostrel",
};

int RunOstrelHeadless(int argc, char** argv) {
  DisplayLogic logic;
  return headless::Run(kOstrelHeadless, logic, argc, argv);
}

}  // namespace scooter
