// tovani: the companion tool that agents, Claude Code's hooks and its status
// line run to reach the host.
#include "outil.h"
#include "plateforme.h"

int main(int argc, char** argv) {
  tovani::outil::PreparerConsole();
  return tovani::outil::Lancer(tovani::outil::Arguments(argv + (argc > 0 ? 1 : 0), argv + argc));
}
