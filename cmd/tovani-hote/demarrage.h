// The host process from its command line to its last shutdown step.
#pragma once

#include <string>
#include <vector>

namespace tovani::hote_cmd {

// Returns the process's exit status.
int Demarrer(const std::string& programme, const std::vector<std::string>& arguments);

}  // namespace tovani::hote_cmd
