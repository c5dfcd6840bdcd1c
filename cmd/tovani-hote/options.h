// The host's command line: five options, single or double dash.
#pragma once

#include <string>
#include <vector>

namespace tovani::hote_cmd {

struct Options {
  bool console = false;
  int port = 0;
  bool sansBonjour = false;
  bool premier = false;
  bool desinstaller = false;
};

enum class Issue { Continuer, Aide, Erreur };

struct Analyse {
  Issue issue = Issue::Continuer;
  Options options;
  std::string message;  // what to print before the usage on error
};

Analyse AnalyserOptions(const std::vector<std::string>& arguments);
std::string Utilisation(const std::string& programme);

}  // namespace tovani::hote_cmd
