#include "display_sim/ostrel_app.h"

int main(int argc, char** argv) {
  scooter::COstrelApp app(argc, argv);
  return app.Run();
}
