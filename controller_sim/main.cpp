#include "controller_sim/zentor2_app.h"

int main(int argc, char** argv) {
  scooter::CZentor2App app(argc, argv);
  return app.Run();
}
