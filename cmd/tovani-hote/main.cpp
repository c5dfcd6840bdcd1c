/*
 * Hands the arguments after argv[0] to Demarrer and returns its status.
 */
#include <string>
#include <vector>

#include "demarrage.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return tovani::hote_cmd::Demarrer("tovani-hote", arguments);
}
